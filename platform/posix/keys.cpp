// POSIX-host helper: the terminal key decoder.
#include "platform/posix/keys.h"

#include "platform/posix/driveview/charset.h"

namespace {

constexpr uint8_t EscByte = 0x1B;

namespace scan {
constexpr uint8_t F1 = 0x3B;  // F1-F10 follow on
constexpr uint8_t F11 = 0x85;
constexpr uint8_t F12 = 0x86;
constexpr uint8_t Home = 0x47;
constexpr uint8_t Up = 0x48;
constexpr uint8_t PageUp = 0x49;
constexpr uint8_t Left = 0x4B;
constexpr uint8_t Right = 0x4D;
constexpr uint8_t End = 0x4F;
constexpr uint8_t Down = 0x50;
constexpr uint8_t PageDown = 0x51;
constexpr uint8_t Insert = 0x52;
constexpr uint8_t Delete = 0x53;
constexpr uint8_t ShiftTab = 0x0F;
constexpr uint8_t CtrlAt = 0x03;
constexpr uint8_t AltBracketOpen = 0x1A;
constexpr uint8_t AltO = 0x18;
}  // namespace scan

// The PC scan code of the key that gives `byte` (with or without Shift, US layout), as Alt
// and that key report it; 0 where Alt gives nothing.
uint8_t AltScanCode(uint8_t byte) {
    static constexpr uint8_t AltLetters[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                               0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                               0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
    if (byte >= 'a' && byte <= 'z') return AltLetters[byte - 'a'];
    if (byte >= 'A' && byte <= 'Z') return AltLetters[byte - 'A'];
    if (byte >= '1' && byte <= '9') return static_cast<uint8_t>(0x78 + (byte - '1'));
    // The other keys by the bytes they give, unshifted and shifted.
    struct AltKey {
        const char* Bytes;
        uint8_t Scan;
    };
    static constexpr AltKey AltKeys[] = {
        {"0)", 0x81},   {"!", 0x78},  {"@", 0x79},   {"#", 0x7A},      {"$", 0x7B},
        {"%", 0x7C},    {"^", 0x7D},  {"&", 0x7E},   {"*", 0x7F},      {"(", 0x80},
        {"-_", 0x82},   {"=+", 0x83}, {"{", 0x1A},  // "[" itself opens a control sequence
        {"]}", 0x1B},   {";:", 0x27}, {"'\"", 0x28}, {"`~", 0x29},     {"\\|", 0x2B},
        {",<", 0x33},   {".>", 0x34}, {"/?", 0x35},  {"\b\x7f", 0x0E},  // Backspace
        {"\r\n", 0x1C},                                                 // Enter
    };
    for (const AltKey& key : AltKeys)
        for (const char* c = key.Bytes; *c != '\0'; ++c)
            if (static_cast<uint8_t>(*c) == byte) return key.Scan;
    return 0;
}

// The key of a "CSI n ~" sequence (also "^", "$", "@" on rxvt, which mark modifiers).
uint8_t TildeKey(int number) {
    switch (number) {
        case 1:
        case 7:
            return scan::Home;
        case 2:
            return scan::Insert;
        case 3:
            return scan::Delete;
        case 4:
        case 8:
            return scan::End;
        case 5:
            return scan::PageUp;
        case 6:
            return scan::PageDown;
        case 11:
        case 12:
        case 13:
        case 14:
        case 15:
            return static_cast<uint8_t>(scan::F1 + number - 11);
        case 17:
        case 18:
        case 19:
        case 20:
        case 21:
            return static_cast<uint8_t>(scan::F1 + 5 + number - 17);
        case 23:
            return scan::F11;
        case 24:
            return scan::F12;
        default:
            return 0;
    }
}

// The key of a final letter shared by the CSI and SS3 forms.
uint8_t LetterKey(uint8_t final) {
    switch (final) {
        case 'A':
        case 'a':
            return scan::Up;
        case 'B':
        case 'b':
            return scan::Down;
        case 'C':
        case 'c':
            return scan::Right;
        case 'D':
        case 'd':
            return scan::Left;
        case 'H':
            return scan::Home;
        case 'F':
            return scan::End;
        case 'P':
            return scan::F1;
        case 'Q':
            return scan::F1 + 1;
        case 'R':
            return scan::F1 + 2;
        case 'S':
            return scan::F1 + 3;
        default:
            return 0;
    }
}

}  // namespace

KeyDecoder::KeyDecoder() = default;

KeyDecoder::KeyDecoder(const std::array<int16_t, 128>& upper) : utf8_(false), upper_(upper) {}

void KeyDecoder::Feed(const char* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) Feed(static_cast<uint8_t>(bytes[i]));
}

void KeyDecoder::Feed(uint8_t byte) {
    switch (state_) {
        case State::Ground:
            Ground(byte);
            break;
        case State::Escape:
            Escape(byte);
            break;
        case State::Csi:
        case State::LinuxFunction:
        case State::Ss3:
            Sequence(byte);
            break;
        case State::Utf8:
            Utf8(byte);
            break;
    }
}

void KeyDecoder::Restart() {
    state_ = State::Ground;
    altPrefix_ = false;
    paramCount_ = 0;
    paramsOverflow_ = false;
    continuationLeft_ = 0;
}

void KeyDecoder::Extended(uint8_t scan) {
    Emit(0);
    Emit(scan);
}

void KeyDecoder::Ground(uint8_t byte) {
    if (byte == EscByte) {
        state_ = State::Escape;
    } else if (byte == 13 || byte == 10) {
        Emit(13);
    } else if (byte == 127 || byte == 8) {
        Emit(8);
    } else if (byte == 0) {
        Extended(scan::CtrlAt);  // Ctrl-@, as the PC keyboard gives it
    } else if (byte < 0x80) {
        Emit(byte);
    } else if (!utf8_) {
        if (upper_[byte - 0x80] >= 0) Emit(static_cast<uint8_t>(upper_[byte - 0x80]));
    } else if (byte >= 0xC2 && byte <= 0xDF) {
        state_ = State::Utf8;
        codePoint_ = byte & 0x1Fu;
        codePointMin_ = 0x80;
        continuationLeft_ = 1;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
        state_ = State::Utf8;
        codePoint_ = byte & 0x0Fu;
        codePointMin_ = 0x800;
        continuationLeft_ = 2;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
        state_ = State::Utf8;
        codePoint_ = byte & 0x07u;
        codePointMin_ = 0x10000;
        continuationLeft_ = 3;
    }
    // Anything else is a stray continuation or an invalid byte: dropped.
}

void KeyDecoder::Escape(uint8_t byte) {
    if (byte == '[') {
        state_ = State::Csi;
        return;
    }
    if (byte == 'O') {
        state_ = State::Ss3;
        return;
    }
    if (byte == EscByte) {
        // rxvt sends Alt with a cursor or function key as Esc before the key's sequence; a
        // third Esc shows that the first stood alone.
        if (altPrefix_) Emit(27);
        altPrefix_ = true;
        return;
    }
    if (altPrefix_) Emit(27);
    Restart();
    if (uint8_t scan = AltScanCode(byte)) {
        Extended(scan);
        return;
    }
    Emit(27);
    Ground(byte);
}

void KeyDecoder::Sequence(uint8_t byte) {
    if (state_ == State::Csi && paramCount_ == 0 && !paramsOverflow_ && byte == '[') {
        state_ = State::LinuxFunction;  // the Linux console's F1-F5: Esc [ [ A-E
        return;
    }
    if (state_ == State::LinuxFunction) {
        Restart();
        if (byte >= 'A' && byte <= 'E') {
            Extended(static_cast<uint8_t>(scan::F1 + byte - 'A'));
        } else if (byte < 0x20 || byte > 0x7E) {
            Ground(byte);
        }
        return;
    }
    // rxvt ends its modified keys with "$", which elsewhere is an intermediate byte.
    const bool final = (byte >= 0x40 && byte <= 0x7E) || (state_ == State::Csi && byte == '$');
    if (!final && byte >= 0x20 && byte <= 0x3F) {
        if (paramCount_ < sizeof params_) {
            params_[paramCount_++] = static_cast<char>(byte);
        } else {
            paramsOverflow_ = true;
        }
        return;
    }
    if (!final) {
        // A control code or a byte beyond ASCII breaks the sequence off; it counts on its own.
        Restart();
        Ground(byte);
        return;
    }
    const State kind = state_;
    const bool overflow = paramsOverflow_;
    state_ = State::Ground;
    if (!overflow) {
        if (kind == State::Csi) {
            FinishCsi(byte);
        } else {
            FinishSs3(byte);
        }
    }
    Restart();
}

void KeyDecoder::FinishCsi(uint8_t final) {
    // The first parameter is the key number; the others (modifiers) are ignored. Private
    // parameter forms ("?", "<", ">", "=") and intermediate bytes mark reports, not keys.
    int number = 0;
    bool hasNumber = false;
    for (size_t i = 0; i < paramCount_; ++i) {
        const char c = params_[i];
        if (c >= '0' && c <= '9') {
            if (number < 1000) number = number * 10 + (c - '0');
            hasNumber = true;
        } else if (c == ';' || c == ':') {
            break;
        } else {
            return;
        }
    }
    for (size_t i = 0; i < paramCount_; ++i) {
        if (params_[i] < 0x30) return;
    }
    uint8_t scan = 0;
    if (final == '~' || final == '^' || final == '$' || final == '@') {
        scan = TildeKey(number);
    } else if (final == 'Z') {
        if (!hasNumber || number == 1) scan = scan::ShiftTab;
    } else if (final >= 'a' && final <= 'd') {
        if (paramCount_ == 0) scan = LetterKey(final);  // rxvt's Shift+arrow
    } else if (!hasNumber || number == 1) {
        scan = LetterKey(final);
    }
    if (scan != 0) Extended(scan);
}

void KeyDecoder::FinishSs3(uint8_t final) {
    for (size_t i = 0; i < paramCount_; ++i) {
        if (!(params_[i] >= '0' && params_[i] <= '9') && params_[i] != ';') return;
    }
    // The keypad in application mode sends its keys as SS3 sequences too.
    if (final == 'M') {
        Emit(13);
    } else if (final == 'X') {
        Emit('=');
    } else if (final >= 'j' && final <= 'o') {
        Emit(static_cast<uint8_t>("*+,-./"[final - 'j']));
    } else if (final >= 'p' && final <= 'y') {
        Emit(static_cast<uint8_t>('0' + final - 'p'));
    } else if (uint8_t scan = LetterKey(final)) {
        Extended(scan);
    }
}

void KeyDecoder::Utf8(uint8_t byte) {
    if ((byte & 0xC0) != 0x80) {
        Restart();
        Ground(byte);
        return;
    }
    codePoint_ = (codePoint_ << 6) | (byte & 0x3Fu);
    if (--continuationLeft_ > 0) return;
    Restart();
    const bool valid = codePoint_ >= codePointMin_ && codePoint_ <= 0x10FFFF &&
                       !(codePoint_ >= 0xD800 && codePoint_ <= 0xDFFF);
    if (!valid) return;
    const int code = Cp866FromUnicode(codePoint_);
    if (code >= 0) Emit(static_cast<uint8_t>(code));
}

void KeyDecoder::Expire() {
    if (state_ == State::Escape) {
        if (altPrefix_) Emit(27);
        Emit(27);
    } else if (paramCount_ == 0 && !paramsOverflow_ &&
               (state_ == State::Csi || state_ == State::Ss3)) {
        if (altPrefix_) Emit(27);
        if (state_ == State::Csi) Extended(scan::AltBracketOpen);
        if (state_ == State::Ss3) Extended(scan::AltO);
    }
    Restart();
}

uint8_t KeyDecoder::TakeKey() {
    const uint8_t code = keys_.front();
    keys_.pop_front();
    return code;
}

void KeyDecoder::Clear() {
    keys_.clear();
    Restart();
}
