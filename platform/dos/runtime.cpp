// The DOS program's ways out, and its handlers for Ctrl-Break, Ctrl-C and critical errors.
#include "platform/runtime.h"

#include "platform/dos/dos.h"
#include "platform/dos/host.h"
#include "platform/dos/swap.h"

extern "C" {
volatile uint8_t DosBreakFlag;
}

// Ctrl-Break and Ctrl-C only leave a mark; the console acts on it at its next read or write.
// A critical error is answered "fail", so the DOS call that met it returns a status.
asm(R"(
    .text
    .code16
    .globl DosBreakHandler
DosBreakHandler:
    movb $1, %cs:DosBreakFlag
    iret
    .globl DosCriticalErrorHandler
DosCriticalErrorHandler:
    mov $3, %al
    iret
    .code16gcc
)");

namespace {

void AppendNumber(char* text, uint8_t& length, uint16_t value) {
    char digits[5];
    uint8_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value = static_cast<uint16_t>(value / 10);
    } while (value != 0);
    while (count > 0) text[length++] = digits[--count];
}

}  // namespace

void Halt(uint8_t status) {
    FlushOutput();
    SwapRelease();
    GiveBackVectors();
    DosExit(status);
}

void RuntimeError(uint16_t code) {
    char line[24] = "Runtime error ";
    uint8_t length = 14;
    AppendNumber(line, length, code);
    line[length++] = '\r';
    line[length++] = '\n';
    // The report goes out even when standard output is what failed; nothing more can be done.
    FlushOutput();
    WriteStandardOutput(line, length);
    Halt(static_cast<uint8_t>(code));
}
