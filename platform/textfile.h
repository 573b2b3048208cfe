// Shared code in platform/textfile.cpp on platform/file.h: no host implements this header.
// Text files, read and written line by line as the program's settings file needs.
//
// Reading: a line ends at carriage return (13), and a line feed (10) right after it belongs
// to the line end; a line feed alone is an ordinary character. Character 26 or the physical
// end ends the text, and a last line without a line end is a line like any other. A line
// gives at most 255 characters; the rest of it is skipped.
//
// Writing: a new file appears whole or not at all. Its text goes to a file of a temporary name
// in the same folder, which takes the file's name only once TextClose has flushed it to the
// disk and closed it.
//
// Only opening for reading reports a status. Every other failure (creating, writing,
// flushing, closing, renaming, reading, testing for the end) ends the program with the run-time
// error report; a file being written is removed first, so nothing half-written is left. Only
// a failed flush after the rename leaves the file, whole and under its name.
#pragma once

#include <cstdint>

#include "platform/file.h"
#include "util/boundedstring.h"

struct TextFile {
    FileHandle Handle = -1;
    BoundedString<79> Name;       // being written: the name it takes at TextClose
    BoundedString<79> Temporary;  // being written: the name it has until then
    uint16_t Position = 0;        // next byte in Buffer
    uint16_t Filled = 0;          // bytes in Buffer
    bool AtEnd = false;           // the physical end or character 26 was met
    char Buffer[128] = {};
};

// Opens an existing text file for reading; read-only access suffices.
uint16_t TextOpenRead(TextFile& file, const BoundedString<79>& name);

// Starts writing a new text file, to appear under `name` at TextClose. When a file of that
// name is there by then, it stays as it was and the program ends with the run-time error
// report (5).
void TextCreate(TextFile& file, const BoundedString<79>& name);

void TextWriteBytes(TextFile& file, const char* bytes, uint16_t count);
void TextWrite(TextFile& file, const char* text);  // NUL-terminated
template <uint16_t N>
void TextWrite(TextFile& file, const BoundedString<N>& text) {
    TextWriteBytes(file, text.Data(), text.Length());
}
void TextWriteLineEnd(TextFile& file);

// True when nothing but the end of the text is left: the physical end or character 26.
bool TextEof(TextFile& file);

// Reads the next line into `line` (its line end is consumed, not stored).
void TextReadLine(TextFile& file, BoundedString<255>& line);

void TextClose(TextFile& file);
