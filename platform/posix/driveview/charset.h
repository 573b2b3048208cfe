// Drive view: code page 866 and the host's character sets (the terminal's, file names').
//
// The program's texts are code page 866 bytes; a terminal speaks the character set of its
// locale. The terminal's tables are built once at start, so a screen write or a key costs a
// lookup. File names are converted with the locale's character set (see DriveToHost).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// The one wrapper of iconv: a conversion opened once, closed with the object.
class CharsetConverter {
public:
    CharsetConverter(const char* to, const char* from);
    ~CharsetConverter();
    CharsetConverter(const CharsetConverter&) = delete;
    CharsetConverter& operator=(const CharsetConverter&) = delete;

    // False when iconv knows no such conversion.
    bool IsOpen() const;

    // Converts `in` into `out` and gives true when every character had a counterpart. A
    // character without one is left out (with `markGaps`, a NUL byte takes its place); with
    // `utf8Input` all the bytes of such a UTF-8 character go as one, and a broken sequence loses
    // only its own bytes. Gives false, `out` empty, when the conversion is not open.
    bool Convert(std::string_view in, std::string& out, bool markGaps = false,
                 bool utf8Input = false) const;

private:
    void* descriptor_;
};

// The Unicode code point of a code page 866 byte from 80h to FFh (ASCII below it).
uint32_t Cp866ToUnicode(uint8_t byte);

// The code page 866 byte for a Unicode code point, or -1 where code page 866 has none.
int Cp866FromUnicode(uint32_t codePoint);

// True for the names a UTF-8 locale gives its character set ("UTF-8", "utf8").
bool IsUtf8Codeset(const char* codeset);

// What each code page 866 byte becomes in `codeset`: bytes below 80h unchanged, the others
// converted with iconv. A character the terminal cannot show becomes "?", so every byte
// writes something. An unknown codeset is treated as ASCII alone.
std::array<std::string, 256> BuildOutputTable(const char* codeset);

// For a single-byte `codeset`: the code page 866 code of each byte 80h-FFh, or -1 where code
// page 866 has no such character (or the codeset is unknown).
std::array<int16_t, 128> BuildInputTable(const char* codeset);

// Character sets of host file names: code page 866 to the host's and back. Each gives false
// when a character has no counterpart; DriveToDos then puts a NUL byte in its place. The
// host's is the locale's, where it names one beyond ASCII; under the C locale names are taken
// as UTF-8, which is what modern systems write.
bool DriveToHost(std::string_view dos, std::string& host);
bool DriveToDos(std::string_view host, std::string& dos);
