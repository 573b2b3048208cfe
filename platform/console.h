// Every host (posix, dos, testing) implements this header in its console.cpp, save shared writes:
// the writes built on WriteBytes (WriteText to WriteLine) are shared code, inline here or in
// platform/console.cpp.
// The text console: the 80-column text screen and the keyboard.
//
// Text is code page 866 bytes, written at the cursor; the console wraps at the right edge and
// scrolls at the bottom. Colours, windows and the cursor position are never set. Character 7
// sounds the bell and shows nothing.
//
// The break key (Ctrl-Break on DOS; the quit character or SIGINT on a terminal) is watched:
// at the next key read or screen write the waiting keys are dropped, "^C" and a line end are
// written, and the program ends with exit status 255. Ctrl-C is the ordinary key code 3.
//
// A failed write ends the program with the run-time error report.
#pragma once

#include <cstdint>

#include "util/boundedstring.h"

// Binds the console to the screen and the keyboard. Called once, before any other console call.
void ConsoleInit();

// Clears the whole screen; the cursor goes to the top-left cell.
void ClearScreen();

void WriteBytes(const char* bytes, uint16_t count);
// NUL-terminated; inline, so that a literal's length is known when the program is compiled.
inline void WriteText(const char* text) {
    WriteBytes(text, static_cast<uint16_t>(__builtin_strlen(text)));
}
template <uint16_t N>
void WriteText(const BoundedString<N>& text) {
    WriteBytes(text.Data(), text.Length());
}
void WriteChar(char c);

// Writes a number right-aligned in a field of `width` columns; a number with more digits
// takes the columns it needs.
void WriteNumber(int32_t value, uint8_t width);

// Ends the line: carriage return and line feed.
inline void WriteLineEnd() { WriteBytes("\r\n", 2); }

// Writes a NUL-terminated text and ends the line.
inline void WriteLine(const char* text) {
    WriteText(text);
    WriteLineEnd();
}

// True when a key is waiting. Answers at once when one is; may wait a few milliseconds for
// input before answering no, so a polling loop costs no measurable CPU.
bool KeyPressed();

// Reads one key code, waiting when none is waiting. An ordinary key gives its character
// code (Esc 27, Enter 13); an extended key gives 0 and then, on the next read, its PC scan code.
uint8_t ReadKey();
