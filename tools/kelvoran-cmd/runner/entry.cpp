// The runner's interrupt entry points (INT 10h, 16h, 1Ch, 21h), which choose what is the
// runner's to handle and chain the rest; the hooks' going in and out of the vector table; and
// the way from a hook to DOS: the runner's own PSP and handles while it writes and reads.
#include "tools/kelvoran-cmd/runner/frame.h"

asm(KELVORAN_RUNNER_FRAME R"(
    .text
    .code16
    .globl SetHooks, Begin, Theirs, SafePoint, Dispatch21, Chain21, Output21
    .globl Old10, Old16, Old21, InDos

# With AX nonzero, the hooks go into the vector table and the vectors found there are kept;
# with AX 0, those go back.
SetHooks:
    push %ds
    mov $Hooks, %si
    cli
1:  mov %cs:(%si), %bx          # the vector's place in the table
    mov %cs:2(%si), %dx         # the hook
    mov %cs:4(%si), %di         # where the vector found is kept
    push %ds
    push $0
    pop %ds
    test %ax, %ax
    jz 2f
    les (%bx), %cx
    mov %cx, %cs:(%di)
    mov %es, %cs:2(%di)
    mov %dx, (%bx)
    mov %cs, 2(%bx)
    jmp 3f
2:  les %cs:(%di), %cx
    mov %cx, (%bx)
    mov %es, 2(%bx)
3:  pop %ds
    add $6, %si
    cmp $HooksEnd, %si
    jb 1b
    sti
    pop %ds
    push %cs
    pop %es
    ret

# The timer: a look at the screen falls due every four ticks.
Hook1C:
    cmpb $4, %cs:Ticks
    jae 1f
    incb %cs:Ticks
1:  ljmp *%cs:Old1C

# The BIOS video services: the text the tool writes is kept, then the BIOS writes it. Rows the
# tool wrote into video memory before its first BIOS text since the last look go out first, as
# they stand above that text.
Hook10:
    cmp $0x0e, %ah
    je 1f
    cmp $0x09, %ah
    je 1f
    cmp $0x0a, %ah
    je 1f
    cmp $0x13, %ah
    je 1f
    ljmp *%cs:Old10
1:  Save
    cmpb $0, BiosWrote
    jne 2f
    movb $4, Ticks
    call Begin
    jc 2f
    call Theirs
2:  mov %sp, %bp
    call NoteBiosWrite
    Restore
    cmp $0x13, %ah
    jne 3f
    call KeepString
    jmp 4f
3:  call Keep
4:  pushf
    lcall *%cs:Old10
    Save
    call TakeBiosRows
    Restore
    iret

# The BIOS keyboard: keys.cpp may first get a key from the host.
Hook16:
    Save
    call BiosKeys
    Restore
    ljmp *%cs:Old16

# DOS: at its entry, the BIOS text and the screen go out when due, and before what the tool
# writes to the screen through DOS, so that a row it wrote into video memory shows above it; the
# console reads from the channel ask the host for keys first (keys.cpp). Everything else goes on
# at once.
Hook21:
    cmp $0x40, %ah
    jne 2f
    cmp $2, %bx
    ja 2f
    movb $4, %cs:Ticks
    jmp 1f
2:  cmpb $0, %cs:TextCount
    jne 1f
    cmpb $4, %cs:Ticks
    jae 1f
Dispatch21:
    cmp $0x0c, %ah
    jbe Console21
    cmp $0x3f, %ah
    jne 3f
    test %bx, %bx
    jz Read21
Chain21:
    ljmp *%cs:Old21
1:  call SafePoint
    jmp Dispatch21
3:  cmp $0x40, %ah
    jne Chain21
    cmp $2, %bx
    ja Chain21
    test %bx, %bx               # standard input, the channel's way in: nothing to send on, and
    jz Chain21                  # a seek would drop the keys DOSBox holds of it
    # on into Written21

# What the tool writes to its standard output or error (Written21, BX), or to the screen
# through DOS (Output21: handle 1) goes on to the host at once: DOS does it, then the handle is
# flushed. The tool gets what DOS gave it, the flags of the write included.
Written21:
    push %bx
    jmp 4f
Output21:
    push %bx
    mov $1, %bx                 # no input of the console's functions
4:  pushf
    lcall *%cs:Old21
    push %ax
    push %cx
    push %dx
    pushf
    call Flush
    popf
    pop %dx
    pop %cx
    pop %ax
    pop %bx
    sti
    lret $2

# The runner's PSP made current, with its handles of the channel, for what the runner writes
# and reads while a tool runs; Theirs makes the tool's current again. DOSBox keeps the caller's
# stack in the current PSP at nearly every call, and a child's end returns to the one kept
# there: the runner's is put back as its EXEC left it.
Own:
    mov $0x51, %ah
    call Dos
    mov %bx, ToolPsp
    mov DosPspSegment, %bx
    mov $0x50, %ah
    call Dos
    call ShowEntries
    mov DosPspSegment, %es
    mov %es:0x2e, %ax
    mov %ax, KeptStack
    mov %es:0x30, %ax
    mov %ax, KeptStack+2
    push %cs
    pop %es
    ret

Theirs:
    push %ax
    mov DosPspSegment, %es
    mov KeptStack, %ax
    mov %ax, %es:0x2e
    mov KeptStack+2, %ax
    mov %ax, %es:0x30
    push %cs
    pop %es
    mov ToolPsp, %bx
    mov $0x50, %ah
    call Dos
    pop %ax
    ret

# Where a hook may call DOS: Own, the BIOS text kept goes out, and the rows of the screen that
# changed when a look is due. CF, with nothing done, while DOS is busy. Keeps AX.
Begin:
    push %ax
    les InDos, %bx
    cmpb $0, %es:(%bx)
    push %cs
    pop %es
    stc
    jne 9f
    call Own
    call SendText
    cmpb $4, Ticks
    jb 8f
    call LookAtRows
8:  clc
9:  pop %ax
    ret

# Begin and Theirs, when there is something to write; keeps every register.
SafePoint:
    Save
    call Begin
    jc 1f
    call Theirs
1:  Restore
    ret

    .section .rodata
    .p2align 1
# The hooks: each the vector's place in the table, the hook, where the vector found is kept.
Hooks:
    .word 0x10*4, Hook10, Old10
    .word 0x16*4, Hook16, Old16
    .word 0x1c*4, Hook1C, Old1C
    .word 0x21*4, Hook21, Old21
HooksEnd:

    .bss
Old10: .skip 4
Old16: .skip 4
Old1C: .skip 4
Old21: .skip 4
InDos: .skip 4
KeptStack: .skip 4
ToolPsp: .skip 2

    .text
    .code16gcc
)");
