// Code page 866 and the terminal's character set.
//
// The program's texts are code page 866 bytes; a terminal speaks the character set of its
// locale. These tables are built once at start, so a screen write or a key costs a lookup.
#pragma once

#include <array>
#include <cstdint>
#include <string>

// The Unicode code point of a code page 866 byte from 80h to FFh (ASCII below it).
uint32_t Cp866ToUnicode(uint8_t byte);

// The code page 866 byte for a Unicode code point, or -1 where code page 866 has none.
int Cp866FromUnicode(uint32_t codePoint);

// True for the names a UTF-8 locale gives its character set ("UTF-8", "utf8").
bool IsUtf8Codeset(const char* codeset);

// What each code page 866 byte becomes in `codeset`: bytes below 80h unchanged, the others
// converted with iconv. A character the terminal cannot show becomes "?", so every byte
// writes something. An unknown codeset is treated as plain ASCII.
std::array<std::string, 256> BuildOutputTable(const char* codeset);

// For a single-byte `codeset`: the code page 866 code of each byte 80h-FFh, or -1 where code
// page 866 has no such character (or the codeset is unknown).
std::array<int16_t, 128> BuildInputTable(const char* codeset);
