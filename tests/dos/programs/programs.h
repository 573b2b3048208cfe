// What the tests' own DOS programs share: files, the command tail, the environment and the text
// screen, straight through DOS and the BIOS.
#pragma once

#include <cstdint>

#include "platform/dos/dos.h"

extern "C" {
extern char DosImageParagraphs[];
extern char DosStackTop[];
}

// Assembly for a hook (an interrupt handler of a resident program): calls the extern "C"
// function FUNCTION with every register saved, DS = ES = the program's segment and its own
// stack, and comes back with everything as it was.
// clang-format off
#define PROGRAM_CALL_ON_OWN_STACK(FUNCTION) \
    "    .pushsection .bss\n"                              \
    "ProgramStackOf" #FUNCTION ": .skip 6\n"               \
    "    .popsection\n"                                    \
    "    pushal\n"                                         \
    "    push %ds\n"                                       \
    "    push %es\n"                                       \
    "    push %fs\n"                                       \
    "    push %gs\n"                                       \
    "    mov %ss, %cs:ProgramStackOf" #FUNCTION "\n"       \
    "    movl %esp, %cs:ProgramStackOf" #FUNCTION "+2\n"   \
    "    mov %cs, %ax\n"                                   \
    "    mov %ax, %ds\n"                                   \
    "    mov %ax, %es\n"                                   \
    "    cli\n"                                            \
    "    mov %ax, %ss\n"                                   \
    "    movl $DosStackTop, %esp\n"                        \
    "    sti\n"                                            \
    "    cld\n"                                            \
    "    calll " #FUNCTION "\n"                            \
    "    cli\n"                                            \
    "    mov %cs:ProgramStackOf" #FUNCTION ", %ss\n"       \
    "    movl %cs:ProgramStackOf" #FUNCTION "+2, %esp\n"   \
    "    sti\n"                                            \
    "    pop %gs\n"                                        \
    "    pop %fs\n"                                        \
    "    pop %es\n"                                        \
    "    pop %ds\n"                                        \
    "    popal\n"
// clang-format on

namespace programs {

inline uint16_t Length(const char* text) {
    uint16_t n = 0;
    while (text[n] != '\0') ++n;
    return n;
}

inline void Write(uint16_t handle, const char* bytes, uint16_t count) {
    if (count == 0) return;
    DosRegisters r;
    r.ax = 0x4000;
    r.bx = handle;
    r.cx = count;
    r.dx = Offset(bytes);
    Dos(r);
}

inline void Write(uint16_t handle, const char* text) { Write(handle, text, Length(text)); }

inline void Print(const char* text) { Write(1, text); }

// A file opened for writing at its end (made when missing); 0 when that fails.
inline uint16_t OpenAppend(const char* name) {
    DosRegisters r;
    r.ax = 0x3D01;
    r.dx = Offset(name);
    Dos(r);
    if (r.carry) {
        r = DosRegisters{};
        r.ax = 0x3C00;
        r.dx = Offset(name);
        Dos(r);
        if (r.carry) return 0;
    }
    uint16_t handle = r.ax;
    r = DosRegisters{};
    r.ax = 0x4202;
    r.bx = handle;
    Dos(r);
    return handle;
}

inline uint16_t Create(const char* name) {
    DosRegisters r;
    r.ax = 0x3C00;
    r.dx = Offset(name);
    Dos(r);
    return r.carry ? 0 : r.ax;
}

inline uint16_t OpenRead(const char* name) {
    DosRegisters r;
    r.ax = 0x3D00;
    r.dx = Offset(name);
    Dos(r);
    return r.carry ? 0 : r.ax;
}

// Bytes read; 0 at the end or on failure.
inline uint16_t Read(uint16_t handle, char* buffer, uint16_t count) {
    DosRegisters r;
    r.ax = 0x3F00;
    r.bx = handle;
    r.cx = count;
    r.dx = Offset(buffer);
    Dos(r);
    return r.carry ? 0 : r.ax;
}

inline void Close(uint16_t handle) {
    DosRegisters r;
    r.ax = 0x3E00;
    r.bx = handle;
    Dos(r);
}

// Decimal digits of a number, NUL-terminated, into at least 11 bytes.
inline void Number(uint32_t value, char* text) {
    char digits[10];
    uint8_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    uint8_t i = 0;
    while (count > 0) text[i++] = digits[--count];
    text[i] = '\0';
}

// The command tail as the PSP holds it (without its carriage return), NUL-terminated.
inline void CommandTail(char (&tail)[128]) {
    uint8_t length = PeekByte(DosPspSegment, 0x80);
    if (length > 126) length = 126;
    for (uint8_t i = 0; i < length; ++i) {
        tail[i] = static_cast<char>(PeekByte(DosPspSegment, static_cast<uint16_t>(0x81 + i)));
    }
    tail[length] = '\0';
}

// Splits a text in place at blanks; gives the number of words found (at most `limit`).
inline uint8_t SplitWords(char* text, char** words, uint8_t limit) {
    uint8_t count = 0;
    while (*text != '\0' && count < limit) {
        while (*text == ' ' || *text == '\t') *text++ = '\0';
        if (*text == '\0') break;
        words[count++] = text;
        while (*text != '\0' && *text != ' ' && *text != '\t') ++text;
    }
    return count;
}

inline uint16_t EnvironmentSegment() { return PeekWord(DosPspSegment, 0x2C); }

// True when the environment holds the variable (exact name).
inline bool HasVariable(const char* name) {
    uint16_t segment = EnvironmentSegment();
    uint16_t at = 0;
    while (PeekByte(segment, at) != 0) {
        uint16_t i = 0;
        while (name[i] != '\0' &&
               PeekByte(segment, static_cast<uint16_t>(at + i)) == static_cast<uint8_t>(name[i])) {
            ++i;
        }
        if (name[i] == '\0' && PeekByte(segment, static_cast<uint16_t>(at + i)) == '=') {
            return true;
        }
        while (PeekByte(segment, at) != 0) ++at;
        ++at;
    }
    return false;
}

// The path of the running program as DOS gives it after the environment, NUL-terminated.
inline void ProgramPath(char (&path)[80]) {
    uint16_t segment = EnvironmentSegment();
    uint16_t at = 0;
    while (PeekByte(segment, at) != 0) {
        while (PeekByte(segment, at) != 0) ++at;
        ++at;
    }
    at = static_cast<uint16_t>(at + 3);
    uint8_t i = 0;
    for (; PeekByte(segment, at) != 0 && i < sizeof path - 1; ++at)
        path[i++] = static_cast<char>(PeekByte(segment, at));
    path[i] = '\0';
}

// The file name of the running program (after the last "\" of its path), NUL-terminated.
inline void ProgramName(char (&name)[16]) {
    char path[80];
    ProgramPath(path);
    uint16_t start = 0;
    for (uint16_t at = 0; path[at] != '\0'; ++at)
        if (path[at] == '\\' || path[at] == ':') start = static_cast<uint16_t>(at + 1);
    uint8_t i = 0;
    for (; path[start] != '\0' && i < 15; ++start) name[i++] = path[start];
    name[i] = '\0';
}

// Writes the text screen to an open file: each row without its trailing blanks, then a line
// "#cursor ROW COLUMN" (from 1).
inline void DumpScreen(uint16_t handle) {
    uint8_t columns = PeekByte(0x40, 0x4A);
    uint8_t rows = static_cast<uint8_t>(PeekByte(0x40, 0x84) + 1);
    if (rows == 1) rows = 25;
    if (columns == 0 || columns > 132) columns = 80;
    uint8_t page = PeekByte(0x40, 0x62);
    uint16_t start = PeekWord(0x40, 0x4E);
    uint16_t screen = PeekWord(0x40, 0x63) == 0x3B4 ? 0xB000 : 0xB800;
    char line[134];
    for (uint8_t row = 0; row < rows; ++row) {
        uint8_t used = 0;
        for (uint8_t column = 0; column < columns; ++column) {
            uint16_t at = static_cast<uint16_t>(start + 2 * (row * columns + column));
            char c = static_cast<char>(PeekByte(screen, at));
            if (c == '\0') c = ' ';
            line[column] = c;
            if (c != ' ') used = static_cast<uint8_t>(column + 1);
        }
        line[used] = '\r';
        line[used + 1] = '\n';
        Write(handle, line, static_cast<uint16_t>(used + 2));
    }
    uint16_t cursor = PeekWord(0x40, static_cast<uint16_t>(0x50 + 2 * page));
    char number[11];
    Write(handle, "#cursor ");
    Number(static_cast<uint32_t>((cursor >> 8) + 1), number);
    Write(handle, number);
    Write(handle, " ");
    Number(static_cast<uint32_t>((cursor & 0xFF) + 1), number);
    Write(handle, number);
    Write(handle, "\r\n");
}

// Points interrupt `vector` at `hook` (keeping the old vector in `old`, for the hook to go on
// to) and ends the program, leaving it resident with its stack.
[[noreturn]] inline void StayResident(uint8_t vector, void (*hook)(), FarPointer& old) {
    old = GetVector(vector);
    FarPointer handler;
    handler.offset = Offset(reinterpret_cast<const void*>(hook));
    handler.segment = OwnSegment();
    SetVector(vector, handler);
    DosRegisters r;
    r.ax = 0x3100;
    r.dx = static_cast<uint16_t>(OwnSegment() - DosPspSegment +
                                 reinterpret_cast<uintptr_t>(DosImageParagraphs));
    Dos(r);
    DosExit(1);
}

}  // namespace programs
