// The runner's loop of jobs and the start of each: the tool's directory and drive, its standard
// handles on the channel, its FCBs, its environment (environment.cpp) and EXEC, and what is put
// back once it has ended.
asm(R"(
    .text
    .code16
    .globl DosEntry, Drive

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
    call OpenChannel
    jc Failed
    call NoteStart
    mov $0x19, %ah
    int $0x21
    mov %al, DriveAtStart
    mov %cs, %ax
    mov %ax, Block+4
    mov %ax, Block+8
    mov %ax, Block+12
    movw $Fcbs, Block+6
    movw $Fcbs+16, Block+10
    call SendReady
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

# Runs the job that ReadJob has read and answers.
RunJob:
    mov $Fields, %di
    call SkipField
    mov %di, Directory
    call SkipField
    mov %di, Program
    mov $SavedInput, %di        # the runner's standard handles, kept in turn
    xor %bx, %bx
2:  mov $0x45, %ah
    int $0x21
    stosw
    inc %bx
    cmp $3, %bx
    jb 2b

    # DOSBox reads a folder of a mounted drive once and keeps what it found; the host lays C:
    # anew for a job, or changed it since the last one. Its RESCAN forgets what it knows of the
    # current drive; what it says goes nowhere, standard output being closed. The nonce's last
    # character says whether to: "K" where nothing changed that DOSBox did not do itself, "F"
    # where only a few folders did: Y:\KVFORGET.EXE makes DOSBox read those again.
    cmpb $'K', Fields+16
    je 7f
    mov $2, %dl
    mov $0x0e, %ah
    int $0x21
    mov $1, %bx
    mov $0x3e, %ah
    int $0x21
    mov $Rescan, %dx
    cmpb $'F', Fields+16
    jne 6f
    mov $Forget, %dx
6:  mov $EmptyTail, %ax
    call Execute
7:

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
    mov Program, %si
    call MakeEnvironment
    mov %ax, Block

    # The tool inherits the channel as its handles 0, 1 and 2 only, as it would its input and
    # output redirected by a shell: the runner's own handles of it are hidden for the start.
    mov $0xffff, %ax
    call SetEntries
    call HandVectorsBack
    # The tool finds an empty screen with the cursor at its start, as its output starts on a
    # line of its own on the host's terminal: what an earlier tool left on the emulator's
    # screen neither hides a row this one writes alike nor scrolls it away, and the rows it
    # writes below its cursor are on the screen.
    mov $0x0600, %ax
    mov $0x0700, %bx
    xor %cx, %cx
    mov $0x184f, %dx
    int $0x10
    push $0x40
    pop %fs
    mov %fs:0x62, %bh
    xor %dx, %dx
    mov $0x02, %ah
    int $0x10
    movb $1, Quiet              # the screen as the tool finds it: taken, not sent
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
    xor %ax, %ax
    xchg %ax, Block
    call DropEnvironment
    call ShowEntries
    # What the tool left on the screen, and keys it left unread: the next tool asks anew.
    call EmptyBiosKeys
    movb $4, Ticks
    call Begin
    jc 1f
    call Theirs
1:  call DropPending
    pop %ax
    test %ax, %ax
    jnz 3f
    call CheckAfterTool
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
    jmp Answer

# Points handle CX at handle BX's file.
Redirect:
    mov $0x46, %ah
    int $0x21
    ret

# Moves DI past the NUL that ends the text at DI.
SkipField:
    xor %al, %al
    mov $0xffff, %cx
    repne scasb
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
Rescan: .asciz "Z:\\RESCAN.COM"
Forget: .asciz "Y:\\KVFORGET.EXE"
Root: .asciz "\\"
EmptyTail: .byte 0, 13

    .bss
Directory: .skip 2
Program: .skip 2
SavedInput: .skip 2             # the runner's own standard handles while a tool runs
SavedOutput: .skip 2
SavedErrors: .skip 2
ExecuteStack: .skip 2
Block: .skip 14                 # EXEC's: the tool's environment (0: the runner's), tail, FCBs
Fcbs: .skip 36                  # the two FCBs, laid out as a PSP holds them
DriveAtStart: .skip 1
Drive: .skip 1                  # the tool's

    .text
    .code16gcc
)");
