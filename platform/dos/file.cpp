// Plain files and directories through the DOS handle calls.
#include "platform/file.h"

#include "platform/dos/dos.h"
#include "platform/dos/host.h"
#include "platform/dos/names.h"
#include "util/strutil.h"

namespace {

constexpr uint16_t AccessDenied = 5;
constexpr uint16_t DiskFull = 39;
constexpr uint16_t DirectoryAttribute = 0x10;

uint16_t Status(const DosRegisters& r) { return r.carry ? r.ax : 0; }

// The name DOS resolves a path to, without a trailing "\" below the root; the path itself,
// upper-cased, where DOS cannot resolve it.
void ResolvedName(const BoundedString<79>& path, BoundedString<128>& resolved) {
    BoundedString<79> trimmed = path;
    while (trimmed.Length() > 1 && trimmed.At(trimmed.Length()) == '\\' &&
           trimmed.At(trimmed.Length() - 1) != ':') {
        trimmed.Truncate(trimmed.Length() - 1);
    }
    DosName<79> name(trimmed);
    char buffer[128] = {};
    DosRegisters r;
    r.ax = 0x6000;
    r.si = Offset(name.Text);
    r.di = Offset(buffer);
    Dos(r);
    resolved.Clear();
    if (r.carry) {
        for (uint16_t i = 1; i <= trimmed.Length(); ++i)
            resolved.Append(UpperCaseLetter(trimmed.At(i)));
        return;
    }
    for (uint16_t i = 0; i < sizeof buffer - 1 && buffer[i] != '\0'; ++i) {
        resolved.Append(UpperCaseLetter(buffer[i]));
    }
    if (resolved.Length() > 3 && resolved.At(resolved.Length()) == '\\') {
        resolved.Truncate(resolved.Length() - 1);
    }
}

}  // namespace

uint16_t FileOpen(const BoundedString<79>& name, FileAccess access, FileHandle& handle) {
    DosName<79> text(name);
    // DOS refuses to open a directory as a file, but not every DOS emulator does.
    DosRegisters attributes;
    attributes.ax = 0x4300;
    attributes.dx = Offset(text.Text);
    Dos(attributes);
    if (!attributes.carry && (attributes.cx & DirectoryAttribute) != 0) return AccessDenied;

    DosRegisters r;
    r.ax = static_cast<uint16_t>(0x3D00 | static_cast<uint8_t>(access));
    r.dx = Offset(text.Text);
    Dos(r);
    if (r.carry) return r.ax;
    handle = r.ax;
    return 0;
}

START_UP_ONLY uint16_t FileCreate(const BoundedString<79>& name, FileHandle& handle) {
    DosName<79> text(name);
    DosRegisters r;
    r.ax = 0x3C00;
    r.cx = 0;
    r.dx = Offset(text.Text);
    Dos(r);
    if (r.carry) return r.ax;
    handle = r.ax;
    return 0;
}

START_UP_ONLY uint16_t FileCreateTemporary(const BoundedString<79>& folder, BoundedString<79>& name,
                                           FileHandle& handle) {
    // DOS makes up the name (at most 8.3) and appends it to the folder, and creates the file
    // only where no file of that name is (INT 21h 5Ah, DOS 3.0 and later).
    char text[79 + 14] = {};
    for (uint16_t i = 0; i < folder.Length(); ++i) text[i] = folder.Data()[i];
    DosRegisters r;
    r.ax = 0x5A00;
    r.cx = 0;
    r.dx = Offset(text);
    Dos(r);
    if (r.carry) return r.ax;
    handle = r.ax;
    name.Clear();
    for (uint16_t i = 0; i < sizeof text && text[i] != '\0'; ++i) name.Append(text[i]);
    return 0;
}

START_UP_ONLY uint16_t FileRename(const BoundedString<79>& from, const BoundedString<79>& to) {
    DosName<79> oldName(from);
    DosName<79> newName(to);
    DosRegisters r;
    r.ax = 0x5600;
    r.dx = Offset(oldName.Text);
    r.di = Offset(newName.Text);
    Dos(r);
    return Status(r);
}

START_UP_ONLY uint16_t FileDelete(const BoundedString<79>& name) {
    DosName<79> text(name);
    DosRegisters r;
    r.ax = 0x4100;
    r.dx = Offset(text.Text);
    Dos(r);
    return Status(r);
}

START_UP_ONLY uint16_t FileRead(FileHandle handle, char* buffer, uint16_t count, uint16_t& got) {
    got = 0;
    if (count == 0) return 0;
    DosRegisters r;
    r.ax = 0x3F00;
    r.bx = static_cast<uint16_t>(handle);
    r.cx = count;
    r.dx = Offset(buffer);
    Dos(r);
    if (r.carry) return r.ax;
    got = r.ax;
    return 0;
}

START_UP_ONLY uint16_t FileWrite(FileHandle handle, const char* buffer, uint16_t count) {
    // A write of 0 bytes would cut the file at the current position.
    if (count == 0) return 0;
    DosRegisters r;
    r.ax = 0x4000;
    r.bx = static_cast<uint16_t>(handle);
    r.cx = count;
    r.dx = Offset(buffer);
    Dos(r);
    if (r.carry) return r.ax;
    return r.ax == count ? 0 : DiskFull;
}

// DOS writes out the buffers it holds for the file and brings its directory entry up to date
// (INT 21h 68h, DOS 3.3 and later). One register in, so not through DosRegisters, which would
// clear and hand over all six: 50 bytes more.
START_UP_ONLY uint16_t FileCommit(FileHandle handle) {
    uint16_t ax = 0x6800;
    bool carry;
    asm volatile("int $0x21"
                 : "+a"(ax), "=@ccc"(carry)
                 : "b"(static_cast<uint16_t>(handle))
                 : "memory");
    return carry ? ax : 0;
}

uint16_t FileClose(FileHandle handle) {
    DosRegisters r;
    r.ax = 0x3E00;
    r.bx = static_cast<uint16_t>(handle);
    Dos(r);
    return Status(r);
}

uint16_t MakeDirectory(const BoundedString<79>& name) {
    DosName<79> text(name);
    DosRegisters r;
    r.ax = 0x3900;
    r.dx = Offset(text.Text);
    Dos(r);
    return Status(r);
}

START_UP_ONLY char GetCurrentDrive() {
    DosRegisters r;
    r.ax = 0x1900;
    Dos(r);
    return static_cast<char>('A' + (r.ax & 0xFF));
}

START_UP_ONLY void GetCurrentDirectory(char drive, BoundedString<67>& path) {
    drive = UpperCaseLetter(drive);
    path.Clear();
    path.Append(drive);
    path.Append(":\\");
    if (drive < 'A' || drive > 'Z') return;
    char buffer[64] = {};
    DosRegisters r;
    r.ax = 0x4700;
    r.dx = static_cast<uint16_t>(drive - 'A' + 1);
    r.si = Offset(buffer);
    Dos(r);
    if (r.carry) return;
    for (uint16_t i = 0; i < sizeof buffer && buffer[i] != '\0'; ++i) path.Append(buffer[i]);
}

bool SameDirectory(const BoundedString<79>& first, const BoundedString<79>& second) {
    BoundedString<128> a;
    BoundedString<128> b;
    ResolvedName(first, a);
    ResolvedName(second, b);
    return a == b;
}
