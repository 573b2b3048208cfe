// Private to the DOS host: the resident part of the image, which sets the rest of the image
// aside, starts the child and brings the rest back, through the stores in swapxms.cpp,
// swapems.cpp and swapfile.cpp.
//
// dos/tiny.ld places these files first in the image, and only they stay in memory while a child
// runs, so they use nothing outside themselves (tools/resident-check checks that on every link);
// only their section .text.setaside, which runs while the whole image is there, lies in the
// transient part. They are written in 16-bit assembly to stay small, and run on a stack of their
// own, since the program's stack is part of what goes aside.
#include "platform/dos/swap.h"

extern "C" {
char SwapProgram[80];
char SwapTail[129];
uint8_t SwapFirstFcb[37];
uint8_t SwapSecondFcb[37];
char SwapFileName[SwapFolderLimit + 14];
uint16_t SwapFolderLength;
volatile uint8_t SwapBreakSeen;
}

// Store numbers: 0 none (the child runs with the whole program resident), 1 XMS, 2 EMS,
// 3 the swap file. Routines give failure in the carry flag unless they say otherwise.
asm(R"(
    .text
    .code16
# Setting the image aside runs from the transient part, which is still there: it and the
# stores' routines for it are in the section .text.setaside, which dos/tiny.ld leaves out of
# the resident part. The rest runs from the resident part (SwapFinish on).
    .section .text.setaside,"ax",@progbits
    .globl SwapExecute
SwapExecute:
    pushal
    movl %esp, SwapCallerStack
    movl $SwapStackTop, %esp
    cld
    mov %cs, %ax
    mov %ax, SwapBlock+4
    mov %ax, SwapBlock+8
    mov %ax, SwapBlock+12
    call Guard
    call SetAside
    mov %bl, Store
    jmp SwapFinish

# Gives the store in BL.
SetAside:
    call SwapXmsOut
    mov $1, %bl
    jnc 1f
    call SwapEmsOut
    mov $2, %bl
    jnc 1f
    call SwapFileOut
    mov $3, %bl
    jnc 1f
    mov $0, %bl
1:  ret

# The code and the constants never change: with a block just taken they go out once, and each
# child then takes the data, the uninitialised data and the stack in use (the rest of the
# stack holds nothing). BX is the store's range routine (SwapXmsRange, SwapEmsRange); CL is 1
# when the block was just taken.
    .globl SwapRangesOut
SwapRangesOut:
    mov %bx, RangeRoutine
    xor %bp, %bp
    test %cl, %cl
    jz 1f
    mov $DosResidentEnd, %si
    mov $DosVariableStart, %di
    call *RangeRoutine
    jc 2f
1:  mov $DosVariableStart, %si
    mov $DosVariableEnd, %di
    call *RangeRoutine
    jc 2f
    call LiveStack
    call *RangeRoutine
2:  ret

    .text
SwapFinish:
    call SwapRun
    movl SwapCallerStack, %esp
    mov %ax, SwapStatus
    popal
    movzwl SwapStatus, %eax
    retl

SwapRun:
    # The block shrinks to the resident part, or with no store to the top of the stack: the
    # start-up-only code above it is the child's from the first child on.
    mov $DosImageParagraphs+16, %bx
    cmpb $0, Store
    je 1f
    mov $DosResidentParagraphs+16, %bx
1:  call Resize
    call Unguard
    cmpb $0, Store
    je StartChild
    call StartChild
    push %ax
    call Guard
    # A program the child left resident above the stub would keep the image out.
    mov $DosImageParagraphs+16, %bx
    call Resize
    mov $8, %ax
    jc Fail
    call BringBack
    test %ax, %ax
    jnz Fail
    call Unguard
    pop %ax
    ret

# DOS before version 3 kept no registers across EXEC, the stack pointer included. Gives 0 when
# the child ran, the DOS error otherwise.
StartChild:
    movl %esp, SwapChildStack
    mov $SwapProgram, %dx
    mov $SwapBlock, %bx
    mov $0x4b00, %ax
    int $0x21
    mov %cs, %cx
    mov %cx, %ds
    mov %cx, %es
    cli
    mov %cx, %ss
    movl SwapChildStack, %esp
    sti
    cld
    jc 1f
    xor %ax, %ax
1:  ret

# The block from the PSP: BX paragraphs beyond the PSP's own 16.
Resize:
    mov %cs, %ax
    sub $16, %ax
    mov %ax, %es
    mov $0x4a00, %ax
    int $0x21
    push %cs
    pop %es
    ret

# While the image goes aside or comes back, the break key only leaves a mark and a critical
# error is answered "fail": DOS would otherwise end the program halfway.
Guard:
    xor %ax, %ax
    mov %ax, %es
    cli
    movl %es:0x8c, %eax
    movl %eax, SavedBreak
    movl %es:0x90, %eax
    movl %eax, SavedCriticalError
    movw $BreakHandler, %es:0x8c
    mov %cs, %es:0x8e
    movw $CriticalErrorHandler, %es:0x90
    mov %cs, %es:0x92
    sti
    push %cs
    pop %es
    ret

Unguard:
    xor %ax, %ax
    mov %ax, %es
    cli
    movl SavedBreak, %eax
    movl %eax, %es:0x8c
    movl SavedCriticalError, %eax
    movl %eax, %es:0x90
    sti
    push %cs
    pop %es
    ret

BreakHandler:
    movb $1, %cs:SwapBreakSeen
    iret

CriticalErrorHandler:
    mov $3, %al
    iret

# Gives 0 in AX, or the run-time error: 100 (disk read error) when XMS or EMS fails, the DOS
# status when the swap file is gone, 100 when it comes back short.
BringBack:
    cmpb $3, Store
    je SwapFileIn
    mov $SwapXmsRange, %bx
    cmpb $1, Store
    je 1f
    mov $SwapEmsRange, %bx
1:  call RangesIn
    sbb %si, %si
    mov $100, %ax
    and %si, %ax
    ret

# The image cannot come back: the store goes, one line says why, and the program ends with
# the error (AX) as its status.
Fail:
    mov %ax, %si
    mov Store, %cl
    call SwapXmsRelease
    call SwapEmsRelease
    cmp $3, %cl
    jne 3f
    call SwapFileRemove
3:  call Unguard
    mov %si, %ax
    mov $FailNumberEnd, %di
    mov $10, %cx
4:  xor %dx, %dx
    div %cx
    add $'0', %dl
    dec %di
    mov %dl, (%di)
    test %ax, %ax
    jnz 4b
    mov $0x4000, %ax
    mov $1, %bx
    mov $14, %cx
    mov $FailText, %dx
    int $0x21
    mov $0x4000, %ax
    mov $1, %bx
    mov $FailNumberEnd+2, %cx
    sub %di, %cx
    mov %di, %dx
    int $0x21
    mov %si, %ax
    mov $0x4c, %ah
    int $0x21

# Brings the image back through the range routine BX: all of it but the stack below the one
# in use.
RangesIn:
    mov %bx, RangeRoutine
    movb $0, RangeFailed
    mov $1, %bp
    mov $DosResidentEnd, %si
    mov $DosVariableEnd, %di
    call *RangeRoutine
    adcb $0, RangeFailed
    call LiveStack
    call *RangeRoutine
    adcb $0, RangeFailed
    cmpb $1, RangeFailed
    cmc
    ret

# The stack in use, from the caller's stack pointer (paragraph-aligned down) to the top.
LiveStack:
    mov SwapCallerStack, %si
    and $0xfff0, %si
    mov $DosTransientEnd, %di
    ret

# For the end of the program: the XMS block and the EMS pages go back to their drivers.
    .globl SwapRelease
SwapRelease:
    pushl %ebx
    call SwapXmsRelease
    call SwapEmsRelease
    popl %ebx
    retl

    .code16gcc

    .data
SwapBlock:
    .word 0, SwapTail, 0, SwapFirstFcb, 0, SwapSecondFcb, 0
FailText:
    .ascii "Runtime error "
    .space 5
FailNumberEnd:
    .ascii "\r\n"

    .bss
    .align 4
SwapCallerStack: .long 0
SwapChildStack: .long 0
SavedBreak: .long 0
SavedCriticalError: .long 0
SwapStatus: .word 0
RangeRoutine: .word 0
Store: .byte 0
RangeFailed: .byte 0
    .align 4
    .skip 384
SwapStackTop:
    .text
)");
