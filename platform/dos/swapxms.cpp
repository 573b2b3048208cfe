// Private to the DOS host: the image set aside in an XMS block, kept for the program's life.
//
// Resident with swap.cpp (which says how it runs), but for the routines that set the image
// aside: they are in .text.setaside, in the transient part.

asm(R"(
    .text
    .code16
    .section .text.setaside,"ax",@progbits
# XMS: the driver's entry point is looked for once.
    .globl SwapXmsOut
SwapXmsOut:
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
1:  mov $SwapXmsRange, %bx
    call SwapRangesOut
    jnc 2f
    call SwapXmsRelease
3:  stc
2:  ret

    .text
# Moves [SI, DI) of the image to the same place in the XMS block (BP 0) or back (BP 1).
    .globl SwapXmsRange
SwapXmsRange:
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
    .globl SwapXmsRelease
SwapXmsRelease:
    cmpw $0, XmsHandle
    je 1f
    call XmsFree
    movw $0, XmsHandle
1:  ret

XmsFree:
    mov XmsHandle, %dx
    mov $0x0a, %ah
    lcallw *XmsEntry
    ret
    .code16gcc

    .bss
    .align 4
XmsEntry: .long 0
XmsMoveBlock: .skip 16
XmsHandle: .word 0
XmsProbed: .byte 0
    .text
)");
