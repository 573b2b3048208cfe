// CRITERR: stays resident and meets every "make directory" (INT 21h 39h) on drive A: with a
// critical error, as DOS does when the drive is not ready: INT 24h is raised with AH = 39h
// (a write; fail, retry and ignore allowed), AL = 0 (drive A:), DI = 2 (drive not ready) and
// BP:SI at a device header. The call then fails with 53h (failed through INT 24h), whatever
// the answer was. Each time a line "ANSWER OWNER" goes to C:\TEST\CRITERR.LOG: the handler's
// answer in AL (0 ignore, 1 retry, 2 abort, 3 fail) and "program" when the handler lies in the
// running program's own image (a tiny-model program: the segment after its PSP), else "other".
//
// DOSBox itself answers a drive that is not there with a status and never raises INT 24h; this
// is how a test meets the program with one.
#include "tests/dos/programs/programs.h"

extern "C" {
FarPointer CritOldVector;
void CritInterrupt21();
void CritRaise();
}

asm(R"(
    .text
    .code16
    .globl CritInterrupt21
CritInterrupt21:
    cmp $0x39, %ah
    jne 9f
    push %bx
    mov %dx, %bx
    mov (%bx), %bx
    or $0x20, %bl
    cmp $0x3A61, %bx
    pop %bx
    jne 9f
)" PROGRAM_CALL_ON_OWN_STACK(CritRaise) R"(
    push %bp
    mov %sp, %bp
    orw $1, 6(%bp)
    pop %bp
    mov $0x53, %ax
    iret
9:  ljmp *%cs:CritOldVector
    .code16gcc
)");

namespace {

// What a handler may look at: a block device's header (attributes 0, no chain).
const uint8_t DeviceHeader[18] = {0xFF, 0xFF, 0xFF, 0xFF};

}  // namespace

extern "C" void CritRaise() {
    DosRegisters psp;
    psp.ax = 0x6200;
    Dos(psp);
    const uint16_t handlerSegment = PeekWord(0, 0x24 * 4 + 2);
    uint16_t ax = 0x3900;
    asm volatile(
        "push %%bp\n\t"
        "mov %w[segment], %%bp\n\t"
        "int $0x24\n\t"
        "pop %%bp"
        : "+a"(ax)
        : "D"(static_cast<uint16_t>(2)), "S"(Offset(DeviceHeader)), [segment] "b"(OwnSegment())
        : "cx", "dx", "cc", "memory");
    char line[24];
    programs::Number(ax & 0xFF, line);
    uint16_t handle = programs::OpenAppend("C:\\TEST\\CRITERR.LOG");
    if (handle == 0) return;
    programs::Write(handle, line);
    programs::Write(handle, handlerSegment == static_cast<uint16_t>(psp.bx + 0x10) ? " program\r\n"
                                                                                   : " other\r\n");
    programs::Close(handle);
}

extern "C" [[noreturn]] void DosEntry() {
    programs::StayResident(0x21, CritInterrupt21, CritOldVector);
}
