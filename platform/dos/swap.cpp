// The resident part of the image: it sets the rest of the image aside, starts the child and
// brings the rest back.
//
// dos/tiny.ld places this whole file first in the image, and only it stays in memory while a
// child runs, so it uses nothing outside itself (tools/resident-check checks that on every
// link). It is written in 16-bit assembly to stay small, and runs on a stack of its own, since
// the program's stack is part of what goes aside.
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
    .globl SwapExecute
SwapExecute:
    pushal
    movl %esp, SwapCallerStack
    movl $SwapStackTop, %esp
    cld
    call SwapRun
    movl SwapCallerStack, %esp
    mov %ax, SwapStatus
    popal
    movzwl SwapStatus, %eax
    retl

SwapRun:
    mov %cs, %ax
    mov %ax, SwapBlock+4
    mov %ax, SwapBlock+8
    mov %ax, SwapBlock+12
    call Guard
    call SetAside
    mov %bl, Store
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

# Gives the store in BL.
SetAside:
    call XmsOut
    mov $1, %bl
    jnc 1f
    call EmsOut
    mov $2, %bl
    jnc 1f
    call FileOut
    mov $3, %bl
    jnc 1f
    mov $0, %bl
1:  ret

# Gives 0 in AX, or the run-time error: 100 (disk read error) when XMS or EMS fails, the DOS
# status when the swap file is gone, 100 when it comes back short.
BringBack:
    cmpb $3, Store
    je FileIn
    mov $XmsRange, %bx
    cmpb $1, Store
    je 1f
    mov $EmsRange, %bx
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
    call XmsRelease
    call EmsRelease
    cmp $3, %cl
    jne 3f
    call FileRemove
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

# XMS: the driver's entry point is looked for once.
XmsOut:
    cmpb $0, XmsProbed
    jne 1f
    movb $1, XmsProbed
    mov $0x4300, %ax
    int $0x2f
    cmp $0x80, %al
    jne 1f
    mov $0x4310, %ax
    int $0x2f
    mov %bx, XmsEntry
    mov %es, XmsEntry+2
    push %cs
    pop %es
1:  cmpw $0, XmsEntry+2
    je 3f
    # The block is kept for the program's life.
    mov $0, %cl
    cmpw $0, XmsHandle
    jne 1f
    mov $DosTransientKilobytes, %dx
    mov $0x09, %ah
    lcallw *XmsEntry
    cmp $1, %ax
    jc 3f
    mov %dx, XmsHandle
    mov $1, %cl
1:  mov $XmsRange, %bx
    call RangesOut
    jnc 2f
    call XmsRelease
3:  stc
2:  ret

# The code and the constants never change: with a block just taken they go out once, and each
# child then takes the data, the uninitialised data and the stack in use (the rest of the
# stack holds nothing). BX is the store's range routine (XmsRange, EmsRange); CL is 1 when the
# block was just taken.
RangesOut:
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

# Moves [SI, DI) of the image to the same place in the XMS block (BP 0) or back (BP 1).
XmsRange:
    movzwl %di, %eax
    movzwl %si, %ebx
    subl %ebx, %eax
    movl %eax, XmsMoveBlock
    mov %cs, %ax
    shll $16, %eax
    mov %si, %ax
    subl $DosResidentEnd, %ebx
    mov XmsHandle, %dx
    test %bp, %bp
    jnz 1f
    movw $0, XmsMoveBlock+4
    movl %eax, XmsMoveBlock+6
    mov %dx, XmsMoveBlock+10
    movl %ebx, XmsMoveBlock+12
    jmp 2f
1:  mov %dx, XmsMoveBlock+4
    movl %ebx, XmsMoveBlock+6
    movw $0, XmsMoveBlock+10
    movl %eax, XmsMoveBlock+12
2:  mov $XmsMoveBlock, %si
    mov $0x0b, %ah
    lcallw *XmsEntry
    cmp $1, %ax
    ret

# Gives the XMS block back, when the program holds one.
XmsRelease:
    cmpw $0, XmsHandle
    je 1f
    call XmsFree
    movw $0, XmsHandle
1:  ret

# For the end of the program: the XMS block and the EMS pages go back to their drivers.
    .globl SwapRelease
SwapRelease:
    pushl %ebx
    call XmsRelease
    call EmsRelease
    popl %ebx
    retl

XmsFree:
    mov XmsHandle, %dx
    mov $0x0a, %ah
    lcallw *XmsEntry
    ret

# EMS: a driver is there when the device its vector points into is named EMMXXXX0; its page
# frame is looked for once. The image goes through the frame's first page.
EmsOut:
    cmpb $0, EmsProbed
    jne 1f
    movb $1, EmsProbed
    xor %ax, %ax
    mov %ax, %es
    mov %es:0x19e, %es
    mov $10, %di
    mov $EmsName, %si
    mov $8, %cx
    repe cmpsb
    push %cs
    pop %es
    jne 1f
    mov $0x41, %ah
    int $0x67
    test %ah, %ah
    jnz 1f
    mov %bx, EmsFrame
1:  cmpw $0, EmsFrame
    je 3f
    # The pages are kept for the program's life, as the XMS block is.
    mov $0, %cl
    cmpw $0, EmsHandle
    jne 1f
    mov $DosTransientPages, %bx
    mov $0x43, %ah
    int $0x67
    test %ah, %ah
    jnz 3f
    mov %dx, EmsHandle
    mov $1, %cl
1:  mov $EmsRange, %bx
    call RangesOut
    jnc 2f
    call EmsRelease
3:  stc
2:  ret

# Copies [SI, DI) of the image to the same place in the EMS pages (BP 0) or back (BP 1), a
# page at a time through the frame's first page.
EmsRange:
    mov %si, EmsAt
    mov %di, %ax
    sub %si, %ax
    mov %ax, EmsLeft
1:  cmpw $0, EmsLeft
    je 4f
    mov EmsAt, %ax
    sub $DosResidentEnd, %ax
    mov %ax, %bx
    shr $14, %bx
    and $0x3fff, %ax
    mov %ax, EmsInPage
    mov $0x4400, %ax
    mov EmsHandle, %dx
    int $0x67
    test %ah, %ah
    jnz 5f
    mov $16384, %cx
    sub EmsInPage, %cx
    cmp EmsLeft, %cx
    jbe 2f
    mov EmsLeft, %cx
2:  sub %cx, EmsLeft
    mov EmsAt, %ax
    add %cx, EmsAt
    shr $2, %cx
    test %bp, %bp
    jnz 3f
    mov %ax, %si
    mov EmsInPage, %di
    mov EmsFrame, %es
    rep movsl
    push %cs
    pop %es
    jmp 1b
3:  mov %ax, %di
    mov EmsInPage, %si
    mov EmsFrame, %ds
    rep movsl
    push %cs
    pop %ds
    jmp 1b
4:  clc
    ret
5:  stc
    ret

# Gives the EMS pages back, when the program holds them.
EmsRelease:
    cmpw $0, EmsHandle
    je 1f
    mov $0x45, %ah
    mov EmsHandle, %dx
    int $0x67
    movw $0, EmsHandle
1:  ret

# The swap file: a new name in the folder, the whole image in one write.
FileOut:
    mov SwapFolderLength, %bx
    test %bx, %bx
    jz 3f
    movb $0, SwapFileName(%bx)
    mov $SwapFileName, %dx
    xor %cx, %cx
    mov $0x5a, %ah
    int $0x21
    jc 2f
    mov %ax, %bx
    mov $0x40, %ah
    call FileTransfer
    sbb %si, %si
    mov $0x3e, %ah
    int $0x21
    jc 1f
    test %si, %si
    jz 2f
1:  call FileRemove
3:  stc
2:  ret

# AH 3Fh (read) or 40h (write) on handle BX; fails when not all of the image went.
FileTransfer:
    mov $DosTransientBytes, %cx
    mov $DosResidentEnd, %dx
    int $0x21
    jc 1f
    cmp $DosTransientBytes, %ax
    je 1f
    stc
1:  ret

FileRemove:
    mov $0x41, %ah
    mov $SwapFileName, %dx
    int $0x21
    ret

FileIn:
    mov $0x3d00, %ax
    mov $SwapFileName, %dx
    int $0x21
    jc 1f
    mov %ax, %bx
    mov $0x3f, %ah
    call FileTransfer
    sbb %si, %si
    mov $0x3e, %ah
    int $0x21
    call FileRemove
    mov $100, %ax
    and %si, %ax
1:  ret

    .code16gcc

    .data
SwapBlock:
    .word 0, SwapTail, 0, SwapFirstFcb, 0, SwapSecondFcb, 0
EmsName:
    .ascii "EMMXXXX0"
FailText:
    .ascii "Runtime error "
    .space 5
FailNumberEnd:
    .ascii "\r\n"

    .bss
    .align 4
SwapCallerStack: .long 0
SwapChildStack: .long 0
XmsEntry: .long 0
XmsMoveBlock: .skip 16
SavedBreak: .long 0
SavedCriticalError: .long 0
SwapStatus: .word 0
XmsHandle: .word 0
EmsHandle: .word 0
EmsFrame: .word 0
EmsAt: .word 0
EmsLeft: .word 0
EmsInPage: .word 0
RangeRoutine: .word 0
Store: .byte 0
XmsProbed: .byte 0
RangeFailed: .byte 0
EmsProbed: .byte 0
    .align 16
    .skip 384
SwapStackTop:
    .text
)");
