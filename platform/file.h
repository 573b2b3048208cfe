// Every host (posix, dos, testing) implements this header in its file.cpp.
// Plain files and directories by DOS name.
//
// Names are DOS paths in code page 866: an optional drive letter and colon, components
// separated by "\" (or "/"), letters compared without regard to case. Every operation
// reports a DOS status code: 0 for success, 2 file not found, 3 path not found,
// 4 too many open files, 5 access denied, 15 invalid drive, and so on. A critical device
// error never asks the user: it simply fails with a status of its own.
#pragma once

#include <cstdint>

#include "util/boundedstring.h"

using FileHandle = int32_t;

enum class FileAccess : uint8_t { ReadOnly, WriteOnly, ReadWrite };

// Opens an existing file. A read-only file opened for writing, or a directory, fails with 5.
uint16_t FileOpen(const BoundedString<79>& name, FileAccess access, FileHandle& handle);

// Creates a file, or truncates one that exists, for writing; the new file has no special
// attributes.
uint16_t FileCreate(const BoundedString<79>& name, FileHandle& handle);

// Creates a new file for writing in `folder` (a path that ends with "\", or empty for the
// current directory), under a name that nothing in that folder has yet; `name` receives its
// full name. No existing file is opened or changed.
uint16_t FileCreateTemporary(const BoundedString<79>& folder, BoundedString<79>& name,
                             FileHandle& handle);

// Gives a closed file a new name. Fails (5) when the new name is taken, so nothing is lost.
// Where the host holds a folder's changes back (POSIX), the folder reaches the disk before the
// rename, so the file stands whole under its old name there, and again after it, so the new
// name stays; when that last step fails, the file keeps its new name and the status tells.
uint16_t FileRename(const BoundedString<79>& from, const BoundedString<79>& to);

// Removes a closed file.
uint16_t FileDelete(const BoundedString<79>& name);

// Reads up to `count` bytes; `got` is 0 at the end of the file.
uint16_t FileRead(FileHandle handle, char* buffer, uint16_t count, uint16_t& got);

// Writes all `count` bytes; a short write (disk full) is a failure.
uint16_t FileWrite(FileHandle handle, const char* buffer, uint16_t count);

// Writes what the host still holds of an open file to the disk, its length included, so that
// a crash after this leaves the file whole.
uint16_t FileCommit(FileHandle handle);

uint16_t FileClose(FileHandle handle);

// Makes one directory; its parent must exist.
uint16_t MakeDirectory(const BoundedString<79>& name);

// The letter (upper case) of the current drive.
char GetCurrentDrive();

// The current directory of a drive (a letter, either case) as a full DOS path: drive letter,
// colon, "\" and the levels below the root joined by "\", without a trailing "\" (so "C:\"
// at the root). A drive that does not exist gives its root.
void GetCurrentDirectory(char drive, BoundedString<67>& path);

// True when two directory paths name the same directory: compared by what the system resolves
// them to (letter case, "." and "..", short aliases and links do not hide a match). Paths that
// do not exist are compared by their full names.
bool SameDirectory(const BoundedString<79>& first, const BoundedString<79>& second);
