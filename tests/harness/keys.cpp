// The key table: BIOS codes and terminal bytes by name.
#include "harness/keys.h"

#include <stdexcept>
#include <string_view>

#include "harness/dosform.h"

namespace harness {

namespace {

struct NamedKey {
    std::string_view Name;
    uint16_t Bios;
    std::string_view Terminal;
};

// Function keys 1 to 4 as SS3 sequences, the rest of them as "CSI n ~", the cursor keys as
// an xterm sends them in its normal mode.
constexpr NamedKey NamedKeys[] = {
    {"Esc", 0x011B, "\x1b"},        {"Enter", 0x1C0D, "\r"},     {"Space", 0x3920, " "},
    {"Backspace", 0x0E08, "\x7f"},  {"Tab", 0x0F09, "\t"},       {"F1", 0x3B00, "\x1bOP"},
    {"F2", 0x3C00, "\x1bOQ"},       {"F3", 0x3D00, "\x1bOR"},    {"F4", 0x3E00, "\x1bOS"},
    {"F5", 0x3F00, "\x1b[15~"},     {"F6", 0x4000, "\x1b[17~"},  {"F7", 0x4100, "\x1b[18~"},
    {"F8", 0x4200, "\x1b[19~"},     {"F9", 0x4300, "\x1b[20~"},  {"F10", 0x4400, "\x1b[21~"},
    {"F11", 0x8500, "\x1b[23~"},    {"F12", 0x8600, "\x1b[24~"}, {"Up", 0x4800, "\x1b[A"},
    {"Down", 0x5000, "\x1b[B"},     {"Left", 0x4B00, "\x1b[D"},  {"Right", 0x4D00, "\x1b[C"},
    {"Home", 0x4700, "\x1b[H"},     {"End", 0x4F00, "\x1b[F"},   {"PgUp", 0x4900, "\x1b[5~"},
    {"PgDn", 0x5100, "\x1b[6~"},    {"Ins", 0x5200, "\x1b[2~"},  {"Del", 0x5300, "\x1b[3~"},
    {"Ctrl+Break", 0x0000, "\x1c"},
};

// Scan codes of the letter keys a to z.
constexpr uint8_t LetterScanCodes[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                         0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                         0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};

const NamedKey* FindNamed(const std::string& name) {
    for (const NamedKey& key : NamedKeys)
        if (key.Name == name) return &key;
    return nullptr;
}

// The letter a to z of "Alt+<letter>" or "Ctrl+<letter>", in lower case; 0 for any other name.
char ModifiedLetter(const std::string& name, std::string_view modifier) {
    if (name.size() != modifier.size() + 1 || name.compare(0, modifier.size(), modifier) != 0)
        return 0;
    const char c = static_cast<char>(name.back() | 0x20);
    return c >= 'a' && c <= 'z' ? c : 0;
}

// The code page 866 byte of a single-character name.
uint8_t SingleCharacter(const std::string& name) {
    const std::string byte = ToCp866(name);
    if (byte.size() != 1) throw std::invalid_argument("unknown key " + name);
    return static_cast<uint8_t>(byte[0]);
}

}  // namespace

uint16_t BiosKey(const std::string& name) {
    if (const NamedKey* key = FindNamed(name)) return key->Bios;
    if (const char c = ModifiedLetter(name, "Alt+"))
        return static_cast<uint16_t>(LetterScanCodes[c - 'a'] << 8);
    if (const char c = ModifiedLetter(name, "Ctrl+"))
        return static_cast<uint16_t>((LetterScanCodes[c - 'a'] << 8) | (c - 'a' + 1));
    const uint8_t c = SingleCharacter(name);
    uint8_t scan = 0;
    if (c >= '1' && c <= '9') scan = static_cast<uint8_t>(0x02 + (c - '1'));
    if (c == '0') scan = 0x0B;
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') scan = LetterScanCodes[(c | 0x20) - 'a'];
    if (c == ' ') scan = 0x39;
    return static_cast<uint16_t>((scan << 8) | c);
}

std::string TerminalKey(const std::string& name) {
    if (const NamedKey* key = FindNamed(name)) return std::string(key->Terminal);
    // Alt as the meta key: Esc before the letter.
    if (const char c = ModifiedLetter(name, "Alt+")) return std::string("\x1b") + c;
    if (const char c = ModifiedLetter(name, "Ctrl+"))
        return std::string(1, static_cast<char>(c - 'a' + 1));
    SingleCharacter(name);
    return name;
}

}  // namespace harness
