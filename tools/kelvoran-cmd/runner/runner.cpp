// KVRUN.EXE: the job runner inside kelvoran-cmd's long-lived DOSBox (tools/kelvoran-cmd/engine.h).
//
// DOSBox's shell starts it once. It reads jobs from Y:\CHAN, a pseudo-terminal that the host
// holds, one line each, and starts each tool with DOS EXEC as a command interpreter would, with
// the tool's standard input, output and error on the channel; after the tool's output it writes
// a marker with the tool's exit status:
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
// While a tool runs, the runner hooks INT 10h, 16h, 1Ch and 21h, so that what a tool shows on
// the screen and asks of the keyboard goes through the host. Its messages go out among the
// tool's own output, each ESC "KV" NONCE, a letter (no blank: that tells them from the marker),
// what goes with it, and LF:
//
//   KB, KD, KL, KR   the tool waits for a key: a BIOS read (INT 16h 00h/10h with the BIOS
//                    buffer empty), one character of DOS console input (INT 21h 01h, 06h, 07h,
//                    08h), a DOS buffered line (0Ah), a read of standard input (3Fh, handle 0)
//   S                whether a key is waiting (INT 16h 01h/11h, INT 21h 0Bh, 06h with DL=FFh)
//   V NN ROW         row NN (00-24) of the text screen, its 80 characters as video memory
//                    holds them, changed by a write to video memory since the last look
//
// The host answers KB with the BIOS key word in four hexadecimal digits and LF, which the runner
// puts into the BIOS buffer (INT 16h 05h) before the BIOS reads it; S with "1" or "0" and LF;
// KD, KL and KR with the keys themselves, which the tool reads through DOS from its standard
// input, the channel: one byte, or 0 and the scan code of an extended key, for KD; the keys as
// typed up to CR for KL (DOS echoes them, Backspace included); a line ended by CR LF for KR.
// Text a tool writes through the BIOS (INT 10h 0Eh, 09h, 0Ah, 13h) is kept and goes out as it
// is at the next point where DOS may be called: the tool's next INT 21h or INT 16h call, a
// full buffer, its end. A look at the screen is due every four timer ticks, before every key
// request and before the tool writes through DOS to its standard output or error, and comes at
// such a point too; rows the BIOS wrote went out as text already.
//
// DOSBox reads the channel through a host FILE*, which blocks in the host's read while no job
// has come, so the emulator waits without running. The runner's reads and the tool's standard
// input are one DOS file, so one FILE* and its buffer serve both. It writes the channel through
// another FILE*, which the C library line-buffers on a terminal: the marker and every message
// end in a line end and go through the same FILE* as the tool's output, so they come out in
// order. (DOSBox 0.74 takes the commit call, INT 21h 68h, without flushing anything; it is made
// for the DOS machines that do.)
//
// The runner stays in memory under every tool, so it is written in 16-bit assembly: the
// compiler's code for -m16 spends an operand-size prefix on nearly every instruction. Only the
// start-up code (dos/start.cpp) runs before it.

asm(R"(
    .text
    .code16

    # Every register and the flags of the code interrupted, kept on its stack; DS = ES = the
    # runner's. Frame (SP after Save): FS 0, ES 2, DS 4, DI 6, SI 8, BP 10, BX 14, DX 16, CX 18,
    # AX 20, flags 22, then the interrupt's IP 24, CS 26 and flags 28.
    .macro Save
    pushf
    pusha
    push %ds
    push %es
    push %fs
    push %cs
    pop %ds
    push %cs
    pop %es
    cld
    .endm
    .macro Restore
    pop %fs
    pop %es
    pop %ds
    popa
    popf
    .endm

    .globl DosEntry
DosEntry:
    cld
    # The start-up code is done with: the block ends at the top of the stack.
    mov DosPspSegment, %es
    mov $DosImageParagraphs+16, %bx
    mov $0x4a, %ah
    int $0x21
    mov $0x3521, %ax
    int $0x21
    mov %bx, Old21
    mov %es, Old21+2
    mov $0x34, %ah
    int $0x21
    mov %bx, InDos
    mov %es, InDos+2
    push %cs
    pop %es
    call TakeVectors
    mov $ChannelName, %dx
    mov $0x3d00, %ax            # read only; hidden from the tools as the output is
    int $0x21
    jc Failed
    mov %ax, Input
    mov $0x3d01, %ax            # write only
    int $0x21
    jc Failed
    mov %ax, Output
    call HandleTable
    mov Input, %bx
    mov %es:(%bx,%di), %al
    mov Output, %bx
    mov %es:(%bx,%di), %ah
    mov %ax, Entries
    push %cs
    pop %es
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
    xor %bx, %bx
    mov $0x45, %ah
    int $0x21
    mov %ax, SavedInput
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
    mov Input, %bx
    xor %cx, %cx
    call Redirect
    mov Output, %bx
    mov $1, %cx
    call Redirect
    mov Output, %bx
    mov $2, %cx
    call Redirect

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

    # The tool inherits the channel as its handles 0, 1 and 2 only, as it would its input and
    # output redirected by a shell: the runner's own handles of it are hidden for the start.
    mov $0xffff, %ax
    call SetEntries
    call HandVectorsBack
    movb $1, BiosWrote          # the screen as the tool finds it: taken, not sent
    call LookAtRows
    mov $1, %ax
    mov %ah, TextCount
    mov %ah, Pending
    call SetHooks
    mov Program, %dx
    mov $Tail, %ax
    call Execute
    push %ax
    xor %ax, %ax
    call SetHooks
    call TakeVectors
    call ShowEntries
    # What the tool left on the screen, and keys it left unread: the next tool asks anew.
    push $0x40
    pop %fs
    mov %fs:0x1c, %ax
    mov %ax, %fs:0x1a
    movb $4, Ticks
    call Begin
    jc 1f
    call Theirs
1:  call DropPending
    pop %ax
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
    mov $SavedInput, %si
    xor %cx, %cx
5:  lodsw
    push %ax
    mov %ax, %bx
    call Redirect
    pop %bx
    mov $0x3e, %ah
    int $0x21
    inc %cx
    cmp $3, %cx
    jb 5b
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
    push %ax
    call Head
    pop %ax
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
    # on into SendMessage

# Writes the message from Message to DI.
SendMessage:
    mov %di, %cx
    mov $Message, %dx
    sub %dx, %cx
    # on into Send

# Writes CX bytes at DX on the channel and commits them.
Send:
    mov Output, %bx
    mov $0x40, %ah
    call Dos
    mov Output, %bx
    mov $0x68, %ah
    # on into Dos

# INT 21h past the runner's own hook.
Dos:
    pushf
    lcall *%cs:Old21
    ret

# Points handle CX at handle BX's file.
Redirect:
    mov $0x46, %ah
    int $0x21
    ret

# Starts a message at Message: ESC "KV" and the nonce; DI after them.
Head:
    push %si
    mov $Message, %di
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
2:  pop %si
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

# ES:DI: the runner's handle table.
HandleTable:
    mov DosPspSegment, %es
    les %es:0x34, %di
    ret

# The runner's handles of the channel in its handle table again (SetEntries: AL for the
# input's entry, AH for the output's).
ShowEntries:
    mov Entries, %ax
SetEntries:
    call HandleTable
    mov Input, %bx
    mov %al, %es:(%bx,%di)
    mov Output, %bx
    mov %ah, %es:(%bx,%di)
    push %cs
    pop %es
    ret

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
    movzbw TextCount, %cx
    jcxz 1f
    mov $Text, %dx
    call Send
    movb $0, TextCount
1:  cmpb $4, Ticks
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

# Sends the request in AX ("KB", "S" LF ...) after what Begin writes, and reads the host's
# answer to KB and S: AX its hexadecimal digits' value. CF, with nothing sent, while DOS is busy.
Request:
    call Begin
    jc 9f
    push %ax
    call Head
    pop %ax
    stosw
    cmp $'\n', %ah
    je 1f
    push %ax
    mov $'\n', %al
    stosb
    call SendMessage
    pop %ax
    cmp $'B', %ah
    je 2f
    xor %ax, %ax
    jmp 8f
1:  call SendMessage
2:  xor %si, %si
3:  mov Input, %bx
    mov $Byte, %dx
    mov $1, %cx
    mov $0x3f, %ah
    call Dos
    jc 7f
    test %ax, %ax
    jz 7f
    mov Byte, %al
    cmp $'\n', %al
    je 7f
    or $0x20, %al
    sub $'0', %al
    cmp $10, %al
    jb 4f
    sub $'a'-'0'-10, %al
4:  and $15, %ax
    shl $4, %si
    or %ax, %si
    jmp 3b
7:  mov %si, %ax
8:  call Theirs
    clc
9:  ret

# Compares each row of the text screen with its sum from the last look and sends the rows that
# changed; after a BIOS write only takes the sums, the BIOS text having gone out as written.
LookAtRows:
    movb $0, Ticks
    push $0xb800
    pop %fs
    xor %si, %si                # the row's first cell
    xor %bx, %bx                # its sum's place
1:  push %si
    xor %dx, %dx
    xor %di, %di
    xor %ah, %ah
    mov $80, %cx
2:  lodsb %fs:(%si), %al        # each character weighs by its distance from the row's end
    inc %si
    add %ax, %dx
    add %dx, %di
    loop 2b
    pop %si
    cmp Sums(%bx), %di
    je 4f
    mov %di, Sums(%bx)
    cmpb $0, BiosWrote
    jne 4f
    push %si
    call Head
    mov $'V', %al
    stosb
    mov %bx, %ax
    shr %al
    aam
    xchg %ah, %al
    add $0x3030, %ax
    stosw
    mov $80, %cx
3:  lodsb %fs:(%si), %al
    inc %si
    stosb
    loop 3b
    mov $'\n', %al
    stosb
    push %bx
    call SendMessage
    pop %bx
    pop %si
4:  add $160, %si
    add $2, %bx
    cmp $50, %bx
    jb 1b
    movb $0, BiosWrote
    ret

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

# The timer: a look at the screen falls due every four ticks.
Hook1C:
    cmpb $4, %cs:Ticks
    jae 1f
    incb %cs:Ticks
1:  ljmp *%cs:Old1C

# The BIOS video services: the text the tool writes is kept, then the BIOS writes it.
Hook10:
    cmp $0x0e, %ah
    je 1f
    cmp $0x09, %ah
    je 1f
    cmp $0x0a, %ah
    je 1f
    cmp $0x13, %ah
    je 2f
9:  ljmp *%cs:Old10
1:  call Keep
    jmp 9b
2:  pusha                       # a string at ES:BP, of CX characters, or cells when AL has 2
    mov %bp, %si
    mov $1, %bx
    test $2, %al
    jz 3f
    inc %bx
3:  jcxz 5f
4:  mov %es:(%si), %al
    call Keep
    add %bx, %si
    loop 4b
5:  popa
    jmp 9b

# Keeps the character AL for the host; a full buffer goes out first where DOS may be called.
Keep:
    push %bx
    movzbw %cs:TextCount, %bx
    cmp $TextSize, %bx
    jb 1f
    call SafePoint
    movzbw %cs:TextCount, %bx
    cmp $TextSize, %bx
    jae 2f
1:  mov %al, %cs:Text(%bx)
    incb %cs:TextCount
2:  movb $1, %cs:BiosWrote
    pop %bx
    ret

# The BIOS keyboard: with its buffer empty, a read gets a key from the host first, and a
# status asks the host whether one is waiting (and gets it when one is).
Hook16:
    Save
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
    jmp 8f
6:  cmpb $0, TextCount
    jne 7f
    cmpb $4, Ticks
    jb 8f
7:  call SafePoint
8:  Restore
    ljmp *%cs:Old16

# DOS: at its entry, the BIOS text and the screen go out when due, and before what the tool
# writes to the screen through DOS, so that a row it wrote into video memory shows above it; the
# console reads from the channel ask the host for keys first. Everything else goes on at once.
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
    jne Chain21
    test %bx, %bx
    jz Read21
Chain21:
    ljmp *%cs:Old21
1:  call SafePoint
    jmp Dispatch21

Console21:
    push %ax
    movzbw %ah, %ax
    bt %ax, %cs:ConsoleReads
    pop %ax
    jnc Chain21
    cmp $0x06, %ah
    jne 1f
    cmp $0xff, %dl
    jne Chain21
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
Done21:
    Restore
    iret
Pass21:
    Restore
    jmp Chain21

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

    .section .rodata
ChannelName: .asciz "Y:\\CHAN"
Rescan: .asciz "Z:\\RESCAN.COM"
Root: .asciz "\\"
EmptyTail: .byte 0, 13
Ready: .ascii "KVREADY\n"
ReadyEnd:
    .p2align 1
# The hooks: each the vector's place in the table, the hook, where the vector found is kept.
Hooks:
    .word 0x10*4, Hook10, Old10
    .word 0x16*4, Hook16, Old16
    .word 0x1c*4, Hook1C, Old1C
    .word 0x21*4, Hook21, Old21
HooksEnd:
# The DOS functions up to 0Ch that read the console, a bit each (06h with DL=FFh only); the
# second word the ones that 0Ch may go on to.
ConsoleReads: .word 0x1dc2, 0x05c2

    .bss
    .set FieldsSize, 16 + 1 + 67 + 1 + 79 + 1 + 3   # nonce, directory, program, NULs
    .set TextSize, 64
Input: .skip 2
Output: .skip 2
Entries: .skip 2                # the runner's handle table entries of its input and output
FreeAtStart: .skip 2
Directory: .skip 2
Program: .skip 2
SavedInput: .skip 2             # the runner's own standard handles while a tool runs
SavedOutput: .skip 2
SavedErrors: .skip 2
ExecuteStack: .skip 2
Old10: .skip 4
Old16: .skip 4
Old1C: .skip 4
Old21: .skip 4
InDos: .skip 4
KeptStack: .skip 4
ToolPsp: .skip 2
Sums: .skip 50                  # of the screen's rows at the last look
Block: .skip 14                 # EXEC's: environment 0 (a copy of the runner's), tail, FCBs
Fcbs: .skip 36                  # the two FCBs, laid out as a PSP holds them
Tail:                           # the job's tail; once the tool runs, the messages
Message: .skip 128
Text: .skip TextSize            # BIOS text not yet sent
Fields: .skip FieldsSize
DriveAtStart: .skip 1
Drive: .skip 1
Byte: .skip 1
TextCount: .skip 1
Ticks: .skip 1                  # since the last look at the screen, up to 4
BiosWrote: .skip 1              # since the last look
Pending: .skip 1                # in the channel, unread: 1 an extended key's scan code, 2 a line's rest

    .text
    .code16gcc
)");
