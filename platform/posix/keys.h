// POSIX-host helper: turns the bytes a terminal sends into the key codes of a PC keyboard.
//
// An ordinary key gives its code page 866 code: printable ASCII and control codes as they
// come, Enter (CR or LF) as 13, Backspace (127 or 8) as 8, a character of the terminal's
// character set as its code page 866 code (dropped where code page 866 lacks it). The escape
// sequences of xterm, VT220, the Linux console and rxvt for F1-F12, the arrows, Home, End,
// Page Up, Page Down, Insert and Delete (modifiers ignored), Shift+Tab, Alt+letter, Alt+digit
// and Alt+punctuation (Esc and then the key) give code 0 and then the key's PC scan code, as
// the PC BIOS gives them; Alt with a cursor or function key (rxvt: Esc before its sequence)
// gives that key. A sequence the decoder does not know is dropped whole.
//
// The decoder knows no clock: an Esc, or a sequence that has not ended yet, stays held until
// more bytes come or the caller says that none came in time (Expire). A lone Esc is then 27.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>

// How long a terminal may pause inside one escape sequence; an Esc with nothing after it for
// this long is the Esc key itself.
constexpr int EscTimeoutMs = 50;

class KeyDecoder {
public:
    // A UTF-8 terminal.
    KeyDecoder();

    // A terminal with a single-byte character set: `upper[i]` is the code page 866 code of
    // byte 80h+i, or -1 where code page 866 has no such character.
    explicit KeyDecoder(const std::array<int16_t, 128>& upper);

    void Feed(uint8_t byte);
    void Feed(const char* bytes, size_t count);

    // True while the bytes fed so far may still grow into a longer sequence.
    bool Incomplete() const { return state_ != State::Ground; }

    // No byte followed in time: a held Esc becomes the Esc key (Esc "[" and Esc "O" become
    // Alt+[ and Alt+O), any other unfinished sequence is dropped.
    void Expire();

    bool HasKey() const { return !keys_.empty(); }

    // The oldest decoded key code; only when HasKey().
    uint8_t TakeKey();

    // Drops every decoded key and any unfinished sequence.
    void Clear();

private:
    enum class State { Ground, Escape, Csi, LinuxFunction, Ss3, Utf8 };

    void Ground(uint8_t byte);
    void Escape(uint8_t byte);
    void Sequence(uint8_t byte);
    void Utf8(uint8_t byte);
    void FinishCsi(uint8_t final);
    void FinishSs3(uint8_t final);
    void Emit(uint8_t code) { keys_.push_back(code); }
    void Extended(uint8_t scan);
    void Restart();

    bool utf8_ = true;
    std::array<int16_t, 128> upper_{};
    State state_ = State::Ground;
    bool altPrefix_ = false;  // an Esc came before the Esc being held

    // The parameter and intermediate bytes of the escape sequence being read.
    char params_[16] = {};
    size_t paramCount_ = 0;
    bool paramsOverflow_ = false;

    uint32_t codePoint_ = 0;
    uint32_t codePointMin_ = 0;
    int continuationLeft_ = 0;

    std::deque<uint8_t> keys_;
};
