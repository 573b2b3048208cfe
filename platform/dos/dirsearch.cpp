// Directory search through DOS find first / find next, in the search's own transfer area.
#include "platform/dirsearch.h"

#include "platform/dos/dos.h"
#include "platform/dos/names.h"

namespace {

// Where DOS puts the entry in its disk transfer area.
constexpr uint16_t AttributeOffset = 0x15;
constexpr uint16_t NameOffset = 0x1E;
constexpr uint16_t NameSpace = 13;
constexpr uint8_t SpecialAttributes = AttrHidden | AttrSystem | AttrVolume | AttrDirectory;

// A child program may have moved the transfer area, so it is set before every call.
void SetTransferArea(DirSearch& search) {
    DosRegisters r;
    r.ax = 0x1A00;
    r.dx = Offset(search.State);
    Dos(r);
}

// Some DOS emulators hand out entries that the mask leaves out; those are passed over here.
bool Wanted(const DirSearch& search) {
    uint8_t attributes = search.State[AttributeOffset];
    uint8_t mask = search.State[sizeof search.State - 1];
    return (attributes & SpecialAttributes & ~mask) == 0;
}

// The name ends at its NUL, found with one string instruction: a name is taken for every file.
void TakeName(DirSearch& search) {
    const char* name = reinterpret_cast<const char*>(search.State + NameOffset);
    uint32_t end = Offset(name);
    uint32_t left = NameSpace;
    bool found;
    asm volatile("repne scasb" : "+D"(end), "+c"(left), "=@ccz"(found) : "a"(0) : "memory");
    uint16_t length = static_cast<uint16_t>(end - Offset(name) - (found ? 1 : 0));
    search.Name.Clear();
    search.Name.Append(name, length);
}

uint16_t Next(DirSearch& search) {
    for (;;) {
        SetTransferArea(search);
        DosRegisters r;
        r.ax = 0x4F00;
        Dos(r);
        if (r.carry) return r.ax;
        if (Wanted(search)) break;
    }
    TakeName(search);
    return 0;
}

}  // namespace

// The transfer area takes the first 43 bytes of the state; its last byte keeps the mask.
static_assert(sizeof(DirSearch{}.State) >= 44, "the search state holds a DOS transfer area");

uint16_t FindFirst(const BoundedString<79>& pattern, uint8_t attributes, DirSearch& search) {
    DosName<79> text(pattern);
    search.State[sizeof search.State - 1] = attributes;
    SetTransferArea(search);
    DosRegisters r;
    r.ax = 0x4E00;
    r.cx = attributes;
    r.dx = Offset(text.Text);
    Dos(r);
    if (r.carry) return r.ax;
    if (!Wanted(search)) return Next(search);
    TakeName(search);
    return 0;
}

uint16_t FindNext(DirSearch& search) { return Next(search); }
