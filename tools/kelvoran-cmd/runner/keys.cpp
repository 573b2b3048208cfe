// What a tool asks of the keyboard: the BIOS reads and status of INT 16h, and the console reads
// of INT 21h (01h-0Ch) and its reads of standard input (3Fh), each asking the host for keys
// first when standard input is the channel.
#include "tools/kelvoran-cmd/runner/frame.h"

asm(KELVORAN_RUNNER_FRAME R"(
    .text
    .code16
    .globl BiosKeys, Console21, Read21, DropPending, EmptyBiosKeys, Pending

# INT 16h, in the hook's frame: with the BIOS buffer empty, a read gets a key from the host
# first, and a status asks the host whether one is waiting (and gets it when one is).
BiosKeys:
    mov %ax, %si
    and $0xef, %ah
    cmp $1, %ah
    ja 6f
    push $0x40
    pop %fs
    mov %fs:0x1a, %ax
    cmp %fs:0x1c, %ax
    jne 6f
    mov $0x0a53, %ax            # "S" LF
    test $0x100, %si
    jnz 1f
    movb $4, Ticks              # before a read, the screen as it is
    jmp 2f
1:  call Request
    jc 8f
    test %ax, %ax
    jz 8f
2:  mov $0x424b, %ax            # "KB"
    call Request
    jc 8f
    mov %ax, %cx
    mov $0x05, %ah
    pushf
    lcall *Old16
    ret
6:  cmpb $0, TextCount
    jne 7f
    cmpb $4, Ticks
    jb 8f
7:  call SafePoint
8:  ret

# The DOS functions up to 0Ch; those that read the console from the channel are answered here.
Console21:
    push %ax
    movzbw %ah, %ax
    bt %ax, %cs:ConsoleReads
    pop %ax
    jnc Output21                # one that reads nothing: what it writes goes out at once
    cmp $0x06, %ah
    jne 1f
    cmp $0xff, %dl
    jne Output21
1:  Save
    mov %sp, %bp
    call StdinIsChannel
    jne Pass21
    mov 21(%bp), %al            # the function
    cmp $0x0b, %al
    je Status21
    cmp $0x0a, %al
    je Line21
    cmp $0x0c, %al
    je Flush21
    cmpb $0, Pending            # the rest of a key or a line waits: no question
    jne ReadOn21
    mov $0x0a53, %ax            # "S" LF
    cmpb $0x06, 21(%bp)
    jne 2f
    call Request
    jc 1f
    test %ax, %ax
    jnz 2f
1:  movb $0, 20(%bp)            # none: AL 0, ZF
    orb $0x40, 28(%bp)
    jmp Done21
2:  mov $0x444b, %ax            # "KD"
    call Request
ReadOn21:
    mov $0x07, %ah
    call Dos
    mov %al, 20(%bp)
    andb $0xbf, 28(%bp)
    mov Pending, %ah
    cmp $1, %ah
    je 4f
    cmp $2, %ah
    je 3f
    test %al, %al
    jnz 5f
    movb $1, Pending            # an extended key: its scan code follows
    jmp 5f
3:  cmp $'\n', %al
    jne 5f
4:  movb $0, Pending
5:  cmpb $0x01, 21(%bp)         # 01h echoes
    jne Done21
    test %al, %al
    jz Done21
    mov %al, %dl
    mov $0x02, %ah
    call Dos
    mov $1, %bx
    call Flush
Done21:
    Restore
    iret
# DOS itself reads, and what it echoes goes out at once.
Pass21:
    Restore
    jmp Output21

Status21:
    cmpb $0, Pending
    jne 1f
    mov $0x0a53, %ax            # "S" LF
    call Request
    jc 2f
    test %ax, %ax
    jz 2f
1:  movb $0xff, 20(%bp)
    jmp Done21
2:  movb $0, 20(%bp)
    jmp Done21

Line21:
    call DropPending
    mov $0x4c4b, %ax            # "KL"
    call Request
    jmp Pass21

# 0Ch: what the channel holds half read is dropped (DOSBox would read a file to its end), then
# the read asked for.
Flush21:
    call DropPending
    mov 20(%bp), %al
    movzbw %al, %bx
    cmp $0x0a, %bx
    ja 1f
    bt %bx, ConsoleReads+2
    jnc 1f
    mov %al, 21(%bp)
    Restore
    jmp Dispatch21
1:  movb $0, 20(%bp)
    jmp Done21

# 3Fh on handle 0: DOSBox would wait for all CX bytes; the line is read up to its LF.
Read21:
    Save
    mov %sp, %bp
    call StdinIsChannel
    jne Pass21
    jcxz Pass21                 # CX as the tool gave it: the saved one is the same
    cmpb $2, Pending
    je 1f
    call DropPending
    mov $0x524b, %ax            # "KR"
    call Request
1:  movb $0, Pending
    mov 18(%bp), %si            # room left
    mov 16(%bp), %dx            # the tool's buffer, in its DS
    mov 4(%bp), %ds
    xor %di, %di
2:  xor %bx, %bx
    mov $1, %cx
    mov $0x3f, %ah
    pushf
    lcall *%cs:Old21
    jc 4f
    test %ax, %ax
    jz 4f
    mov %dx, %bx
    inc %dx
    inc %di
    cmpb $'\n', (%bx)
    je 4f
    cmp %di, %si
    jne 2b
    movb $2, %cs:Pending        # the line goes on past the tool's buffer
4:  mov %di, 20(%bp)
    andb $0xfe, 28(%bp)
    jmp Done21

# A key that the tool left half read in the channel (an extended key's scan code, the rest of a
# line) is read and dropped. Standard input is the channel's.
DropPending:
1:  cmpb $0, Pending
    je 9f
    xor %bx, %bx
    mov $Byte, %dx
    mov $1, %cx
    mov $0x3f, %ah
    call Dos
    jc 8f
    test %ax, %ax
    jz 8f
    cmpb $1, Pending
    je 8f
    cmpb $'\n', Byte
    jne 1b
8:  movb $0, Pending
9:  ret

# The keys a tool left in the BIOS buffer are dropped: the next tool asks anew.
EmptyBiosKeys:
    push $0x40
    pop %fs
    mov %fs:0x1c, %ax
    mov %ax, %fs:0x1a
    ret

# ZF when the running program's standard input is the channel.
StdinIsChannel:
    mov $0x51, %ah
    call Dos
    mov %bx, %es
    les %es:0x34, %bx
    mov %es:(%bx), %al
    push %cs
    pop %es
    cmp Entries, %al
    ret

    .section .rodata
    .p2align 1
# The DOS functions up to 0Ch that read the console, a bit each (06h with DL=FFh only); the
# second word the ones that 0Ch may go on to.
ConsoleReads: .word 0x1dc2, 0x05c2

    .bss
Pending: .skip 1                # in the channel, unread: 1 an extended key's scan code, 2 a line's rest

    .text
    .code16gcc
)");
