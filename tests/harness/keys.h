// The keys the tests press by name, one table for both hosts: the code the DOS runner puts
// into the BIOS keyboard buffer, and the bytes a terminal sends for the same key.
//
// Names: a single character (UTF-8), "Esc", "Enter", "Space", "Backspace", "Tab", "F1" to
// "F12", "Up", "Down", "Left", "Right", "Home", "End", "PgUp", "PgDn", "Ins", "Del",
// "Alt+<letter>", "Ctrl+<letter>", and "Ctrl+Break". No key gives the BIOS code 0000h, so the
// DOS runner's C:\TEST\CTRLBRK.EXE, when loaded, turns it into Ctrl-Break once a program asks
// for a key with it at the head of the buffer; a terminal sends its quit character, which
// the program takes as the break key.
#pragma once

#include <cstdint>
#include <string>

namespace harness {

// The key as the BIOS keeps it: scan code in the high byte, character code in the low one.
// Throws std::invalid_argument for a name it does not know.
uint16_t BiosKey(const std::string& name);

// The bytes an xterm sends for the key. Throws std::invalid_argument for a name it does not
// know.
std::string TerminalKey(const std::string& name);

}  // namespace harness
