// File and directory helpers: the probe of a file (the walk that makes a path is in
// createpath.cpp, which only start-up runs).
#include "util/fileutil.h"

#include "platform/file.h"
#include "platform/runtime.h"

bool FileExists(BoundedString<79> name) {
    FileHandle handle = -1;
    // Read/write access on purpose: a read-only file does not count as present.
    uint16_t status = FileOpen(name, FileAccess::ReadWrite, handle);
    if (status != 0) return false;
    uint16_t closed = FileClose(handle);
    if (closed != 0) RuntimeError(closed);
    return true;
}
