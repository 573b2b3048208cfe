// The DOS program's interrupt vectors and its ways out.
#include "platform/runtime.h"

#include "platform/dos/dos.h"
#include "platform/dos/host.h"
#include "platform/dos/swap.h"
#include "platform/exec.h"

extern "C" {
volatile uint8_t DosBreakFlag;
void DosBreakHandler();
void DosCriticalErrorHandler();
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

// Divide error, NMI, Ctrl-Break, Ctrl-C, critical error, the floating-point emulator's
// vectors and the coprocessor's: the vectors the program takes over for the time it runs.
constexpr uint8_t TakenVectors[] = {0x00, 0x02, 0x1B, 0x23, 0x24, 0x34, 0x35, 0x36, 0x37,
                                    0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x75};
constexpr uint8_t VectorCount = sizeof TakenVectors;

// While the program's own handlers are installed this holds the vectors as found at start;
// between the two calls of a SwapVectors pair it holds the program's own.
FarPointer SavedVectors[VectorCount];
bool OwnVectorsInstalled = false;

FarPointer Handler(void (*handler)()) {
    FarPointer vector;
    vector.offset = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(handler));
    vector.segment = OwnSegment();
    return vector;
}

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

DOS_START_UP_ONLY void TakeVectors() {
    for (uint8_t i = 0; i < VectorCount; ++i) SavedVectors[i] = GetVector(TakenVectors[i]);
    SetVector(0x1B, Handler(DosBreakHandler));
    SetVector(0x23, Handler(DosBreakHandler));
    SetVector(0x24, Handler(DosCriticalErrorHandler));
    OwnVectorsInstalled = true;
}

// Straight in the vector table, with interrupts off: DOS's own calls would cost two INT 21h a
// vector around every child.
void SwapVectors() {
    // With the system's Ctrl-Break handler back, a console write could end the program there.
    if (OwnVectorsInstalled) FlushOutput();
    uint32_t at = Offset(SavedVectors);
    uint16_t count = VectorCount;
    const uint8_t* number = TakenVectors;
    asm volatile(
        "pushfw\n\t"
        "cli\n\t"
        "xorw %%ax, %%ax\n\t"
        "movw %%ax, %%fs\n"
        "1:\n\t"
        "movzbl (%k[number]), %%ebx\n\t"
        "movl %%fs:(,%%ebx,4), %%eax\n\t"
        "movl (%k[at]), %%edx\n\t"
        "movl %%edx, %%fs:(,%%ebx,4)\n\t"
        "movl %%eax, (%k[at])\n\t"
        "addw $4, %w[at]\n\t"
        "incw %w[number]\n\t"
        "loop 1b\n\t"
        "popfw"
        : [at] "+r"(at), [number] "+r"(number), "+c"(count)
        :
        : "ax", "bx", "dx", "cc", "memory");
    OwnVectorsInstalled = !OwnVectorsInstalled;
}

void Halt(uint8_t status) {
    FlushOutput();
    SwapRelease();
    if (OwnVectorsInstalled) SwapVectors();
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
