// Child programs through DOS EXEC (INT 21h 4B00h), started from the resident part of the image
// (swap.cpp) so that the rest can be set aside while the child runs.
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
    uint16_t next = ParseFcb(Offset(SwapTail + 1), SwapFirstFcb);
    ParseFcb(next, SwapSecondFcb);

    uint16_t status = SwapExecute();
    // A break pressed while the image was away is acted on as any other.
    if (SwapBreakSeen != 0) {
        SwapBreakSeen = 0;
        DosBreakFlag = 1;
    }
    return status;
}
