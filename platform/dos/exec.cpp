// Child programs through DOS EXEC (INT 21h 4B00h), started from the resident part of the image
// (swap.cpp) so that the rest can be set aside while the child runs; the interrupt vectors the
// program takes over, handed back around every child.
#include "platform/exec.h"

#include "platform/dos/dos.h"
#include "platform/dos/host.h"
#include "platform/dos/swap.h"
#include "platform/environ.h"

namespace {

constexpr uint16_t TailLimit = 126;
constexpr uint16_t ProgramLimit = 79;

// Fills an FCB from the next name of the tail, as the command interpreter does for the
// programs it starts; gives the offset after the name.
uint16_t ParseFcb(uint16_t at, uint8_t* fcb) {
    __builtin_memset(fcb, 0, sizeof SwapFirstFcb);
    DosRegisters r;
    r.ax = 0x2901;
    r.si = at;
    r.di = Offset(fcb);
    Dos(r);
    return r.si;
}

// DOS fills the FCBs from the bytes of the tail up to where its parse of the second name stops,
// and the byte after it; those bytes of the last tail are kept, so that a tail beginning the same
// way (every "/C" command of a run) takes the FCBs as they are instead of two more DOS calls.
char ParsedBytes[sizeof SwapTail];
uint16_t ParsedCount = 0;

void FillFcbs() {
    const char* text = SwapTail + 1;
    uint16_t available = static_cast<uint16_t>(static_cast<uint8_t>(SwapTail[0]) + 2);
    if (ParsedCount != 0 && ParsedCount <= available) {
        uint16_t same = 0;
        while (same < ParsedCount && ParsedBytes[same] == text[same]) ++same;
        if (same == ParsedCount) return;
    }
    uint16_t next = ParseFcb(Offset(text), SwapFirstFcb);
    uint16_t end = ParseFcb(next, SwapSecondFcb);
    ParsedCount = static_cast<uint16_t>(end - Offset(text) + 2);
    if (ParsedCount > available) ParsedCount = available;
    __builtin_memcpy(ParsedBytes, text, ParsedCount);
}

// The folder TEMP names, else the one TMP names; looked up once, since the program's own
// environment does not change while it runs. A value too long for a DOS path gives no folder.
bool SwapFolderGiven = false;

void GiveSwapFolder() {
    SwapFolderGiven = true;
    BoundedString<255> folder;
    GetEnvironment("TEMP", folder);
    if (folder.Length() == 0) GetEnvironment("TMP", folder);
    uint16_t length = folder.Length();
    if (length == 0 || length >= SwapFolderLimit) return;
    for (uint16_t i = 0; i < length; ++i) SwapFileName[i] = folder.Data()[i];
    if (SwapFileName[length - 1] != '\\') SwapFileName[length++] = '\\';
    SwapFolderLength = length;
}

// Divide error, NMI, Ctrl-Break, Ctrl-C, critical error, the floating-point emulator's
// vectors and the coprocessor's: the vectors the program takes over for the time it runs.
#define TAKEN_VECTORS                                                                         \
    0x00, 0x02, 0x1B, 0x23, 0x24, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, \
        0x3E, 0x3F, 0x75
#define VECTOR_LIST_TEXT(...) #__VA_ARGS__
#define VECTOR_LIST(...) VECTOR_LIST_TEXT(__VA_ARGS__)
constexpr uint8_t TakenVectors[] = {TAKEN_VECTORS};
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

}  // namespace

uint16_t CommandTailLimit() { return TailLimit; }

uint16_t Execute(const BoundedString<255>& program, const BoundedString<255>& tail) {
    // The child writes to the same screen, after what the program wrote.
    FlushOutput();
    if (!SwapFolderGiven) GiveSwapFolder();
    uint16_t pathLength = program.Length() < ProgramLimit ? program.Length() : ProgramLimit;
    __builtin_memcpy(SwapProgram, program.Data(), pathLength);
    SwapProgram[pathLength] = '\0';

    // The tail as the child's PSP holds it: its length, the text, a carriage return.
    uint8_t length = tail.Length() < TailLimit ? tail.Length() : TailLimit;
    SwapTail[0] = static_cast<char>(length);
    __builtin_memcpy(SwapTail + 1, tail.Data(), length);
    SwapTail[1 + length] = '\r';
    SwapTail[2 + length] = '\0';
    FillFcbs();

    uint16_t status = SwapExecute();
    // A break pressed while the image was away is acted on as any other.
    if (SwapBreakSeen != 0) {
        SwapBreakSeen = 0;
        DosBreakFlag = 1;
    }
    return status;
}

START_UP_ONLY void TakeVectors() {
    for (uint8_t i = 0; i < VectorCount; ++i) SavedVectors[i] = GetVector(TakenVectors[i]);
    SetVector(0x1B, Handler(DosBreakHandler));
    SetVector(0x23, Handler(DosBreakHandler));
    SetVector(0x24, Handler(DosCriticalErrorHandler));
    OwnVectorsInstalled = true;
}

// Straight in the vector table, with interrupts off, one exchange a vector without a loop: DOS's
// own calls would cost two INT 21h a vector around every child.
void SwapVectors() {
    // With the system's Ctrl-Break handler back, a console write could end the program there.
    if (OwnVectorsInstalled) FlushOutput();
    uint32_t saved = Offset(SavedVectors);
    asm volatile(
        "pushfw\n\t"
        "cli\n\t"
        "xorw %%ax, %%ax\n\t"
        "movw %%ax, %%fs\n\t"
        ".set SavedAt, 0\n\t"
        ".irp vector, " VECTOR_LIST(TAKEN_VECTORS) "\n\t"
        "movl %%fs:\\vector*4, %%eax\n\t"
        "xchgl %%eax, SavedAt(%%bx)\n\t"
        "movl %%eax, %%fs:\\vector*4\n\t"
        ".set SavedAt, SavedAt+4\n\t"
        ".endr\n\t"
        "popfw"
        :
        : "b"(saved)
        : "ax", "cc", "memory");
    OwnVectorsInstalled = !OwnVectorsInstalled;
}

void GiveBackVectors() {
    if (OwnVectorsInstalled) SwapVectors();
}
