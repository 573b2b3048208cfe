// KVRUN.EXE: the job runner inside kelvoran-cmd's long-lived DOSBox (tools/kelvoran-cmd/engine.h).
//
// DOSBox's shell starts it once. It reads jobs from Y:\CHAN, a pseudo-terminal that the host
// holds, one line each, and starts each tool with DOS EXEC as a command interpreter would, with
// the tool's standard output and error on the channel; after the tool's output it writes a
// marker with the tool's exit status:
//
//   job:     NONCE TAB DIRECTORY TAB PROGRAM TAB TAIL LF    ("Q" LF ends the runner)
//   answer:  ESC "KV" NONCE " " CODE " " TYPE " " CLEAN LF
//
// CODE is the exit status (0-255), or 256 + the DOS error when the tool could not be started
// (its directory or its file missing, not enough memory; 257 for a line without four fields);
// TYPE how it ended (INT 21h 4Dh: 0 normal, 1 Ctrl-C, 2 critical error, 3 stayed resident);
// CLEAN is 1 when the tool left DOS as it found it: as large a free block as at the runner's
// start, no program resident, the same current drive.
//
// DOSBox reads the channel through a host FILE*, which blocks in the host's read while no job
// has come, so the emulator waits without running. It writes the channel through another FILE*,
// which the C library line-buffers on a terminal: the marker ends in a line end and goes through
// the same FILE* as the tool's output, so it comes out after all of it. (DOSBox 0.74 takes the
// commit call, INT 21h 68h, without flushing anything; it is made for the DOS machines that do.)
//
// The runner stays in memory under every tool, so it is written in 16-bit assembly: the
// compiler's code for -m16 spends an operand-size prefix on nearly every instruction. Only the
// start-up code (dos/start.cpp) runs before it.

asm(R"(
    .text
    .code16
    .globl DosEntry
DosEntry:
    cld
    # The start-up code is done with: the block ends at the top of the stack.
    mov DosPspSegment, %es
    mov $DosImageParagraphs+16, %bx
    mov $0x4a, %ah
    int $0x21
    push %cs
    pop %es
    call TakeVectors
    mov $ChannelName, %dx
    mov $0x3d80, %ax            # read only, not inherited
    int $0x21
    jc Failed
    mov %ax, Input
    mov $0x3d01, %ax            # write only
    int $0x21
    jc Failed
    mov %ax, Output
    call LargestFree
    mov %bx, FreeAtStart
    mov $0x19, %ah
    int $0x21
    mov %al, DriveAtStart
    mov %cs, %ax
    mov %ax, Block+4
    mov %ax, Block+8
    mov %ax, Block+12
    movw $Fcbs, Block+6
    movw $Fcbs+16, Block+10
    mov $Ready, %dx
    mov $ReadyEnd-Ready, %cx
    call Send
NextJob:
    call ReadJob
    cmp $4, %al
    jne 1f
    call RunJob
    jmp NextJob
1:  test %al, %al
    jz Ended
    cmp $1, %al
    jne 2f
    cmpw $'Q', Fields           # "Q" and its NUL
    je Ended
2:  mov $257, %ax               # 256 + 1, invalid function
    mov $0x0100, %bx
    call Answer
    jmp NextJob
Ended:
    mov $0x4c00, %ax
    int $0x21
Failed:
    mov $0x4c01, %ax
    int $0x21

# Reads a job line: its first three fields into Fields, each ended by a NUL in place of its
# TAB, and the fourth, the tail, into Tail in its PSP form (a length byte, up to 126
# characters, CR). Gives AL the number of fields, 0 when the channel has ended.
ReadJob:
    mov $Fields, %di
    xor %bx, %bx                # BL the field being read, BH the tail's length
1:  push %bx
    mov Input, %bx
    mov $Byte, %dx
    mov $1, %cx
    mov $0x3f, %ah
    int $0x21
    pop %bx
    jc 9f
    test %ax, %ax
    jz 9f
    mov Byte, %al
    cmp $'\n', %al
    je 5f
    cmp $3, %bl
    je 4f
    cmp $'\t', %al
    jne 2f
    inc %bl
    mov $0, %al
    stosb
    jmp 1b
2:  cmp $Fields+FieldsSize-4, %di   # room for the three NULs and the last
    jae 1b
    stosb
    jmp 1b
4:  cmp $126, %bh
    jae 1b
    movzbw %bh, %si
    mov %al, Tail+1(%si)
    inc %bh
    jmp 1b
5:  movb $0, (%di)
    movzbw %bh, %si
    mov %bh, Tail
    movb $'\r', Tail+1(%si)
    mov %bl, %al
    inc %al
    ret
9:  xor %al, %al
    ret

# Runs the job that ReadJob has read and answers.
RunJob:
    mov $Fields, %di
    call SkipField
    mov %di, Directory
    call SkipField
    mov %di, Program
    mov $1, %bx
    mov $0x45, %ah
    int $0x21
    mov %ax, SavedOutput
    mov $2, %bx
    mov $0x45, %ah
    int $0x21
    mov %ax, SavedErrors

    # DOSBox reads a folder of a mounted drive once and keeps what it found; the host lays C:
    # anew for every job. Its RESCAN forgets what it knows of the current drive; what it says
    # goes nowhere, standard output being closed.
    mov $2, %dl
    mov $0x0e, %ah
    int $0x21
    mov $1, %bx
    mov $0x3e, %ah
    int $0x21
    mov $Rescan, %dx
    mov $EmptyTail, %ax
    call Execute

    mov DriveAtStart, %dl
    mov Directory, %si
    cmpb $':', 1(%si)
    jne 1f
    mov (%si), %dl
    or $0x20, %dl
    sub $'a', %dl
1:  mov %dl, Drive
    mov $0x0e, %ah
    int $0x21
    mov Directory, %dx
    mov $0x3b, %ah
    int $0x21
    jc 3f
    mov $1, %cx
    call ToChannel
    mov $2, %cx
    call ToChannel

    mov $Fcbs, %di
    mov $18, %cx
    xor %ax, %ax
    rep stosw
    mov $Tail+1, %si
    mov $Fcbs, %di
    mov $0x2901, %ax
    int $0x21
    mov $Fcbs+16, %di
    mov $0x2901, %ax
    int $0x21

    # The tool inherits the channel as its handles 1 and 2 only, as it would its output
    # redirected by a shell: the runner's own handle of it is hidden for the run.
    mov DosPspSegment, %es
    les %es:0x34, %bx
    add Output, %bx
    mov %es:(%bx), %al
    mov %al, HiddenEntry
    movb $0xff, %es:(%bx)
    push %es
    push %bx
    push %cs
    pop %es
    call HandVectorsBack
    mov Program, %dx
    mov $Tail, %ax
    call Execute
    push %ax
    call TakeVectors
    pop %ax
    pop %bx
    pop %es
    mov HiddenEntry, %cl
    mov %cl, %es:(%bx)
    push %cs
    pop %es
    test %ax, %ax
    jnz 3f

    mov $0x4d, %ah
    int $0x21
    mov %ah, %bl                # the type
    xor %ah, %ah
    push %ax                    # the exit status
    xor %bh, %bh                # not clean, until shown
    cmp $3, %bl
    je 2f
    push %bx
    call LargestFree
    cmp FreeAtStart, %bx
    pop %bx
    jne 2f
    mov $0x19, %ah
    int $0x21
    cmp Drive, %al
    jne 2f
    inc %bh
2:  pop %ax
    jmp 4f
3:  add $256, %ax               # not started: 256 + the DOS error
    mov $0x0100, %bx

4:  push %ax
    push %bx
    mov SavedOutput, %bx
    mov $1, %cx
    mov $0x46, %ah
    int $0x21
    mov SavedErrors, %bx
    mov $2, %cx
    mov $0x46, %ah
    int $0x21
    mov SavedOutput, %bx
    mov $0x3e, %ah
    int $0x21
    mov SavedErrors, %bx
    mov $0x3e, %ah
    int $0x21
    mov DriveAtStart, %dl
    mov $0x0e, %ah
    int $0x21
    mov $Root, %dx
    mov $0x3b, %ah
    int $0x21
    pop %bx
    pop %ax
    # on into Answer

# Writes the marker: AX the code, BL the type, BH 1 when clean.
Answer:
    mov $Line, %di
    push %ax
    mov $0x4b1b, %ax            # ESC "K"
    stosw
    mov $'V', %al
    stosb
    mov $Fields, %si
    mov $16, %cx
1:  lodsb
    test %al, %al
    jz 2f
    stosb
    loop 1b
2:  pop %ax
    call Decimal
    mov %bl, %al
    xor %ah, %ah
    call Decimal
    mov $' ', %al
    stosb
    mov %bh, %al
    add $'0', %al
    mov $'\n', %ah
    stosw
    mov %di, %cx
    mov $Line, %dx
    sub %dx, %cx
    # on into Send

# Writes CX bytes at DX on the channel and commits them.
Send:
    mov Output, %bx
    mov $0x40, %ah
    int $0x21
    mov Output, %bx
    mov $0x68, %ah
    int $0x21
    ret

# Points handle CX at the channel.
ToChannel:
    mov Output, %bx
    mov $0x46, %ah
    int $0x21
    ret

# Writes a blank and AX in decimal at DI; keeps BX.
Decimal:
    push %bx
    mov $' ', %dl
    mov %dl, (%di)
    inc %di
    mov $10, %bx
    xor %cx, %cx
1:  xor %dx, %dx
    div %bx
    push %dx
    inc %cx
    test %ax, %ax
    jnz 1b
2:  pop %ax
    add $'0', %al
    stosb
    loop 2b
    pop %bx
    ret

# Moves DI past the NUL that ends the text at DI.
SkipField:
    xor %al, %al
    mov $0xffff, %cx
    repne scasb
    ret

# BX: the paragraphs of the largest free block.
LargestFree:
    mov $0xffff, %bx
    mov $0x48, %ah
    int $0x21
    ret

# EXEC (INT 21h 4B00h) of the program at DX with the tail at AX. DOS before version 3 kept no
# registers across it, the stack pointer included. Gives AX 0, or the DOS error.
Execute:
    mov %ax, Block+2
    mov $Block, %bx
    mov %sp, ExecuteStack
    mov $0x4b00, %ax
    int $0x21
    mov %cs, %cx
    mov %cx, %ds
    mov %cx, %es
    cli
    mov %cx, %ss
    mov ExecuteStack, %sp
    sti
    cld
    jc 1f
    xor %ax, %ax
1:  ret

# The runner's own break and critical error handlers; for a tool's run, the ones it found,
# which DOS keeps in its PSP.
TakeVectors:
    mov $IgnoreBreak, %dx
    mov $0x2523, %ax
    int $0x21
    mov $FailCriticalError, %dx
    mov $0x2524, %ax
    int $0x21
    ret

HandVectorsBack:
    mov DosPspSegment, %es
    lds %es:0x0e, %dx
    mov $0x2523, %ax
    int $0x21
    lds %es:0x12, %dx
    mov $0x2524, %ax
    int $0x21
    push %cs
    pop %ds
    push %cs
    pop %es
    ret

# Ctrl-Break and Ctrl-C while the runner waits for a job: it carries on.
IgnoreBreak:
    iret

# A critical error of the runner's own calls: the call fails.
FailCriticalError:
    mov $3, %al
    iret

    .section .rodata
ChannelName: .asciz "Y:\\CHAN"
Rescan: .asciz "Z:\\RESCAN.COM"
Root: .asciz "\\"
EmptyTail: .byte 0, 13
Ready: .ascii "KVREADY\n"
ReadyEnd:

    .bss
    .set FieldsSize, 16 + 1 + 67 + 1 + 79 + 1 + 3   # nonce, directory, program, NULs
Input: .skip 2
Output: .skip 2
FreeAtStart: .skip 2
Directory: .skip 2
Program: .skip 2
SavedOutput: .skip 2
SavedErrors: .skip 2
ExecuteStack: .skip 2
Block: .skip 14                 # EXEC's: environment 0 (a copy of the runner's), tail, FCBs
Fcbs: .skip 36                  # the two FCBs, laid out as a PSP holds them
Line: .skip 32
Tail: .skip 128
Fields: .skip FieldsSize
DriveAtStart: .skip 1
Drive: .skip 1
HiddenEntry: .skip 1
Byte: .skip 1

    .text
    .code16gcc
)");
