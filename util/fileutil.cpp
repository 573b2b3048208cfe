// File and directory helpers.
#include "util/fileutil.h"

#include "platform/file.h"
#include "platform/runtime.h"

namespace {

constexpr char Separator = '\\';

// A drive root such as C:\ is this long: a path no longer has no level to make, and a leading
// part no longer is a drive (C:) or too short to be worth an attempt.
constexpr uint8_t RootLength = 3;

}  // namespace

bool FileExists(BoundedString<79> Name) {
    FileHandle handle = -1;
    // Read/write access on purpose: a read-only file does not count as present.
    uint16_t status = FileOpen(Name, FileAccess::ReadWrite, handle);
    if (status != 0) return false;
    uint16_t closed = FileClose(handle);
    if (closed != 0) RuntimeError(closed);
    return true;
}

void NextPathComponent(uint8_t& Position, BoundedString<67> PathText, BoundedString<67>& Prefix,
                       bool& More, bool First) {
    uint8_t length = PathText.Length();
    if (length <= RootLength) {
        More = false;
        return;
    }
    BoundedString<67> component;
    uint16_t scan = Position;
    while (scan <= length && PathText.At(scan) != Separator) {
        component.Append(PathText.At(scan));
        ++scan;
    }
    if (scan < length) {
        // A separator ended the component and more characters follow it.
        Position = static_cast<uint8_t>(scan + 1);
        More = true;
    } else {
        // The separator was the last character, or the path ended the component.
        Position = length;
        More = false;
    }
    if (component.Empty()) {
        More = false;
        return;
    }
    if (!First) Prefix.Append(Separator);
    Prefix.Append(component);
}

void CreatePath(BoundedString<67> Path) {
    bool First = true;
    uint8_t Position = 1;
    BoundedString<67> Prefix;
    bool More = true;
    while (More) {
        NextPathComponent(Position, Path, Prefix, More, First);
        First = false;
        // Every failure (exists already, parent or drive missing, write-protected) is dropped:
        // the next level simply gets its own attempt.
        if (Prefix.Length() > RootLength) MakeDirectory(Prefix);
    }
}
