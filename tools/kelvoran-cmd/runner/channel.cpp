// KVRUN.EXE: the job runner inside kelvoran-cmd's long-lived DOSBox (tools/kelvoran-cmd/engine.h).
// This file holds the channel to the host and its frames: the job line, the marker, the messages
// and the host's answers.
//
// DOSBox's shell starts it once. The channel to the host is two pipes that the host holds: it
// reads jobs from Y:\CHAN, one line each, and writes to Y:\OUT. It starts each tool with DOS
// EXEC as a command interpreter would, with the tool's standard input, output and error on the
// channel; after the tool's output it writes a marker with the tool's exit status:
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
// request, before the tool writes through DOS to its standard output or error and before its
// first BIOS text since the last look, and comes at such a point too; rows the BIOS wrote go
// out as text, a row written into video memory before or after them as a row. Each tool finds
// the emulator's screen empty and the cursor at its start, as its output starts on a line of
// its own on the host's terminal.
//
// DOSBox reads the channel through a host FILE*, which blocks in the host's read while no job
// has come, so the emulator waits without running. The runner's reads and the tool's standard
// input are one DOS file, so one FILE* and its buffer serve both. It writes the channel through
// another FILE*, which the C library buffers on a pipe until it is full: the runner sends on
// what it holds after each message of its own and after each write of the tool's to its
// standard output or error or to the screen through DOS (Flush), so that the marker, every
// message and the tool's output come out in order and at once.
//
// The runner stays in memory under every tool, so it is written in 16-bit assembly: the
// compiler's code for -m16 spends an operand-size prefix on nearly every instruction. Only the
// start-up code (dos/start.cpp) runs before it. Its other files: job.cpp (the loop of jobs and
// starting one), entry.cpp (the interrupt entry points and the way from a hook to DOS),
// screen.cpp (the BIOS text and the video-memory rows), keys.cpp (INT 16h and the keyboard side
// of INT 21h), checks.cpp (what a tool left behind).
asm(R"(
    .text
    .code16
    .globl OpenChannel, SendReady, ReadJob, Answer, SendMessage, Send, Flush, Dos, Head, Request
    .globl HandleTable, ShowEntries, SetEntries

# Opens the channel for reading and for writing and notes the handle table's entries of both;
# CF when it cannot be opened.
OpenChannel:
    mov $ChannelName, %dx
    mov $0x3d00, %ax            # read only; hidden from the tools as the output is
    int $0x21
    jc 9f
    mov %ax, Input
    mov $OutputName, %dx
    mov $0x3d01, %ax            # write only
    int $0x21
    jc 9f
    mov %ax, Output
    call HandleTable
    mov Input, %bx
    mov %es:(%bx,%di), %al
    mov Output, %bx
    mov %es:(%bx,%di), %ah
    mov %ax, Entries
    push %cs
    pop %es
    clc
9:  ret

# Tells the host that jobs may come.
SendReady:
    mov $Ready, %dx
    mov $ReadyEnd-Ready, %cx
    jmp Send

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

# Writes CX bytes at DX on the channel and sends them on (Flush).
Send:
    mov Output, %bx
    mov $0x40, %ah
    call Dos
    mov Output, %bx
    # on into Flush

# Sends on what DOSBox holds of the handle BX: its buffer of a file goes out at a seek of it
# (here by nothing), where the channel, a pipe, would keep it until full. (DOSBox 0.74 takes
# the commit call, INT 21h 68h, without flushing anything.)
Flush:
    mov $0x4201, %ax
    xor %cx, %cx
    xor %dx, %dx
    # on into Dos

# INT 21h past the runner's own hook.
Dos:
    pushf
    lcall *%cs:Old21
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

    .section .rodata
ChannelName: .asciz "Y:\\CHAN"
OutputName: .asciz "Y:\\OUT"
Ready: .ascii "KVREADY\n"
ReadyEnd:

    .bss
    .globl Input, Output, Entries, Byte, Tail, Message, Fields
    .set FieldsSize, 17 + 1 + 67 + 1 + 79 + 1 + 3   # nonce, directory, program, NULs
Input: .skip 2
Output: .skip 2
Entries: .skip 2                # the runner's handle table entries of its input and output
Tail:                           # the job's tail; once the tool runs, the messages
Message: .skip 128
Fields: .skip FieldsSize
Byte: .skip 1

    .text
    .code16gcc
)");
