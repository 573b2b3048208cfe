// CLOCK [/START]: writes the DOS machine's own time on standard output, "TICKS COUNT": the BIOS
// timer ticks since midnight and the timer chip's count within the tick (1,193,182 a second,
// 65,536 a tick). With /START the chip's channel 0 is first set to count down plainly (mode 2)
// at the divisor the BIOS uses, so the tick rate stays and a reading grows steadily within a
// tick; the BIOS sets mode 3, which counts each tick down twice.
//
// Under a fixed cycle count an emulator's time advances with the instructions the machine runs,
// so two readings give what the work between them cost the machine, whatever the host did.
#include "tests/dos/programs/programs.h"

namespace {

void StartPlainCount() {
    asm volatile(
        "cli\n\t"
        "movb $0x34, %%al\n\t"
        "outb %%al, $0x43\n\t"
        "xorb %%al, %%al\n\t"
        "outb %%al, $0x40\n\t"
        "outb %%al, $0x40\n\t"
        "sti"
        :
        :
        : "ax", "memory");
}

// The ticks and the count of one moment. A tick that has ended but whose interrupt still waits
// (the chip has reloaded, the BIOS has not yet counted it) is counted here.
void ReadClock(uint32_t& ticks, uint32_t& count) {
    uint16_t left;
    uint8_t waiting;
    asm volatile(
        "cli\n\t"
        "xorb %%al, %%al\n\t"
        "outb %%al, $0x43\n\t"
        "inb $0x40, %%al\n\t"
        "movb %%al, %%ah\n\t"
        "inb $0x40, %%al\n\t"
        "xchgb %%al, %%ah\n\t"
        "movw %%ax, %w0\n\t"
        "movb $0x0a, %%al\n\t"
        "outb %%al, $0x20\n\t"
        "inb $0x20, %%al\n\t"
        "movb %%al, %1"
        : "=r"(left), "=r"(waiting)
        :
        : "ax", "memory");
    ticks = static_cast<uint32_t>(PeekWord(0x40, 0x6C)) |
            (static_cast<uint32_t>(PeekWord(0x40, 0x6E)) << 16);
    asm volatile("sti");
    count = 65536u - (left == 0 ? 65536u : left);
    if ((waiting & 1) != 0 && count < 32768u) ++ticks;
}

}  // namespace

extern "C" [[noreturn]] void DosEntry() {
    char tail[128];
    programs::CommandTail(tail);
    char* words[1];
    if (programs::SplitWords(tail, words, 1) == 1) StartPlainCount();
    uint32_t ticks;
    uint32_t count;
    ReadClock(ticks, count);
    char number[11];
    programs::Number(ticks, number);
    programs::Print(number);
    programs::Print(" ");
    programs::Number(count, number);
    programs::Print(number);
    programs::Print("\r\n");
    DosExit(0);
}
