// Private to the DOS host: the image set aside in a file in the folder TEMP or TMP names, made and
// removed around every child.
//
// Resident with swap.cpp (which says how it runs), but for the routines that set the image
// aside: they are in .text.setaside, in the transient part.

asm(R"(
    .text
    .code16
    .section .text.setaside,"ax",@progbits
# The swap file: a new name in the folder, the whole image in one write.
    .globl SwapFileOut
SwapFileOut:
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
1:  call SwapFileRemove
3:  stc
2:  ret

    .text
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

    .globl SwapFileRemove
SwapFileRemove:
    mov $0x41, %ah
    mov $SwapFileName, %dx
    int $0x21
    ret

    .globl SwapFileIn
SwapFileIn:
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
    call SwapFileRemove
    mov $100, %ax
    and %si, %ax
1:  ret
    .code16gcc
    .text
)");
