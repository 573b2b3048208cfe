// Private to the testing host and the tests: code page 866 and UTF-8 by one table, which the
// test platform's texts (TestPlatform::Utf8, TestPlatform::Cp866) and the test harness's
// (harness::ToUtf8, harness::ToCp866) share.
#pragma once

#include <string>
#include <string_view>

// The UTF-8 form of each code page 866 character from 80h up; a byte below 80h is its own
// ASCII character.
inline constexpr const char* Cp866UpperHalf[128] = {
    "А", "Б", "В", "Г", "Д", "Е", "Ж", "З", "И", "Й", "К", "Л", "М", "Н", "О", "П",
    "Р", "С", "Т", "У", "Ф", "Х", "Ц", "Ч", "Ш", "Щ", "Ъ", "Ы", "Ь", "Э", "Ю", "Я",
    "а", "б", "в", "г", "д", "е", "ж", "з", "и", "й", "к", "л", "м", "н", "о", "п",
    "░", "▒", "▓", "│", "┤", "╡", "╢", "╖", "╕", "╣", "║", "╗", "╝", "╜", "╛", "┐",
    "└", "┴", "┬", "├", "─", "┼", "╞", "╟", "╚", "╔", "╩", "╦", "╠", "═", "╬", "╧",
    "╨", "╤", "╥", "╙", "╘", "╒", "╓", "╫", "╪", "┘", "┌", "█", "▄", "▌", "▐", "▀",
    "р", "с", "т", "у", "ф", "х", "ц", "ч", "ш", "щ", "ъ", "ы", "ь", "э", "ю", "я",
    "Ё", "ё", "Є", "є", "Ї", "ї", "Ў", "ў", "°", "∙", "·", "√", "№", "¤", "■", "\u00a0",
};

// The UTF-8 text of code page 866 bytes; every byte has a character.
inline std::string Cp866ToUtf8(std::string_view cp866) {
    std::string text;
    for (char c : cp866) {
        unsigned char code = static_cast<unsigned char>(c);
        if (code < 128)
            text += c;
        else
            text += Cp866UpperHalf[code - 128];
    }
    return text;
}

// The code page 866 bytes of a UTF-8 text into `cp866`. False at the first character that code
// page 866 lacks, or a broken sequence: `missing` then holds its bytes (as many as its first
// byte announces), and `cp866` the bytes of the text before it.
inline bool Utf8ToCp866(std::string_view utf8, std::string& cp866, std::string& missing) {
    cp866.clear();
    size_t at = 0;
    while (at < utf8.size()) {
        unsigned char lead = static_cast<unsigned char>(utf8[at]);
        if (lead < 128) {
            cp866 += utf8[at++];
            continue;
        }
        size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        std::string_view sequence = utf8.substr(at, length);
        at += length;
        int code = -1;
        for (int i = 0; i < 128; ++i)
            if (sequence == Cp866UpperHalf[i]) code = 128 + i;
        if (code < 0) {
            missing.assign(sequence);
            return false;
        }
        cp866 += static_cast<char>(code);
    }
    return true;
}
