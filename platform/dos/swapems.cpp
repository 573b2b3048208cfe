// Private to the DOS host: the image set aside in EMS pages, kept for the program's life.
//
// Resident with swap.cpp (which says how it runs), but for the routines that set the image
// aside: they are in .text.setaside, in the transient part.

asm(R"(
    .text
    .code16
    .section .text.setaside,"ax",@progbits
# EMS: a driver is there when the device its vector points into is named EMMXXXX0; its page
# frame is looked for once. The image goes through the frame's first page.
    .globl SwapEmsOut
SwapEmsOut:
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
1:  mov $SwapEmsRange, %bx
    call SwapRangesOut
    jnc 2f
    call SwapEmsRelease
3:  stc
2:  ret

    .text
# Copies [SI, DI) of the image to the same place in the EMS pages (BP 0) or back (BP 1): in one
# call of the driver's own move (EMS 4.0, function 57h), else a page at a time through the
# frame's first page.
    .globl SwapEmsRange
SwapEmsRange:
    push %si
    push %di
    mov %di, %ax
    sub %si, %ax
    movzwl %ax, %eax
    movl %eax, EmsMove
    mov %si, %ax
    sub $DosResidentEnd, %ax
    mov %ax, %bx
    shr $14, %bx
    and $0x3fff, %ax
    mov EmsHandle, %dx
    mov $EmsMove+4, %di
    mov $EmsMove+11, %cx
    test %bp, %bp
    jz 1f
    xchg %di, %cx
1:  movb $0, (%di)
    movw $0, 1(%di)
    mov %si, 3(%di)
    mov %cs, 5(%di)
    mov %cx, %di
    movb $1, (%di)
    mov %dx, 1(%di)
    mov %ax, 3(%di)
    mov %bx, 5(%di)
    mov $EmsMove, %si
    mov $0x5700, %ax
    int $0x67
    pop %di
    pop %si
    test %ah, %ah
    jnz 6f
    clc
    ret
6:  mov %si, EmsAt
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
    .globl SwapEmsRelease
SwapEmsRelease:
    cmpw $0, EmsHandle
    je 1f
    mov $0x45, %ah
    mov EmsHandle, %dx
    int $0x67
    movw $0, EmsHandle
1:  ret
    .code16gcc

    .data
EmsName:
    .ascii "EMMXXXX0"

    .bss
    .align 2
EmsHandle: .word 0
EmsFrame: .word 0
EmsAt: .word 0
EmsLeft: .word 0
EmsInPage: .word 0
EmsProbed: .byte 0
# The move's description: its length, then where from and where to, each as its kind (0
# conventional memory, 1 EMS), the handle, the offset and the segment or logical page.
EmsMove: .skip 18
    .text
)");
