// The program shell: start-up, the main menu loop and the exit banner.
#pragma once

#include <cstdint>

#include "util/boundedstring.h"

// The directory that holds the program file: full path, upper case, ending with "\", at most
// 67 characters. Written once at start-up, read afterwards.
extern BoundedString<255> HomeDir;

// Sets HomeDir from the program's own path. Start-up runs it once, before the settings.
void FindHomeDir();

// The last key code the main menu read.
extern uint8_t MenuKey;

// Runs the whole program: start-up, the menu until Esc, the exit banner; ends with status 0.
[[noreturn]] void ProgramMain();

// Waits until a key is available, then reads one key code and discards it. Every view ends
// with it.
void WaitForKey();

// The full path of a program path as the system gives it: the current drive where the path
// has none, the drive's current directory where the path is relative, "." and ".." resolved,
// a to z upper-cased. An empty path gives the current directory with a trailing "\".
void ExpandPath(const BoundedString<255>& path, BoundedString<255>& full);

// The directory part of a full path: everything up to and including its last "\" or ":",
// cut to 67 characters.
void DirectoryPart(const BoundedString<255>& full, BoundedString<67>& directory);
