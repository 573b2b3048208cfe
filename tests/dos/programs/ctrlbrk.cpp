// CTRLBRK: stays resident and presses Ctrl-Break where a test wants it. Whenever a program asks
// the BIOS for a key (INT 16h functions 00h, 01h, 10h, 11h) and the key at the head of the
// keyboard buffer is the marker 0000h (KEYS.EXE puts it there for the key "Ctrl+Break"), the
// marker is taken out of the buffer and Ctrl-Break happens as the keyboard handler makes it:
// bit 7 of the BIOS break flag (0040:0071) is set and INT 1Bh is raised. Then the call goes
// on to the BIOS as usual.
//
// The keys queued behind the marker stay where they are (the keyboard handler would empty the
// buffer), so a test can go on after a break that the program under test survives. Load it
// before KEYS.EXE puts the keys.
#include "tests/dos/programs/programs.h"

extern "C" {
FarPointer BreakOldVector;
void BreakInterrupt16();
}

asm(R"(
    .text
    .code16
    .globl BreakInterrupt16
BreakInterrupt16:
    cmp $0x00, %ah
    je 1f
    cmp $0x01, %ah
    je 1f
    cmp $0x10, %ah
    je 1f
    cmp $0x11, %ah
    je 1f
    ljmp *%cs:BreakOldVector
1:  push %ax
    push %bx
    push %ds
    mov $0x40, %ax
    mov %ax, %ds
    mov 0x1A, %bx
    cmp 0x1C, %bx
    je 2f
    cmpw $0, (%bx)
    jne 2f
    add $2, %bx
    cmp 0x82, %bx
    jb 3f
    mov 0x80, %bx
3:  mov %bx, 0x1A
    orb $0x80, 0x71
    int $0x1B
2:  pop %ds
    pop %bx
    pop %ax
    ljmp *%cs:BreakOldVector
    .code16gcc
)");

extern "C" [[noreturn]] void DosEntry() {
    programs::StayResident(0x16, BreakInterrupt16, BreakOldVector);
}
