// Text files over the host's plain file operations, with the line rules of DOS text files.
#include "platform/textfile.h"

#include "platform/runtime.h"
#include "platform/startonly.h"

namespace {

constexpr char CarriageReturn = 13;
constexpr char LineFeed = 10;
constexpr char EndOfText = 26;

// A failure ends the program; a file being written goes first, with whatever it holds. Its
// own handle may already be closed, and neither step can make matters worse, so their
// outcome is not looked at.
START_UP_ONLY void Check(TextFile& file, uint16_t status) {
    if (status == 0) return;
    if (!file.Temporary.Empty()) {
        if (file.Handle != -1) FileClose(file.Handle);
        FileDelete(file.Temporary);
    }
    RuntimeError(status);
}

// Everything up to and including the last "\" or ":" of a name.
START_UP_ONLY BoundedString<79> FolderOf(const BoundedString<79>& name) {
    BoundedString<79> folder = name;
    while (!folder.Empty() && folder.At(folder.Length()) != '\\' &&
           folder.At(folder.Length()) != ':')
        folder.Truncate(folder.Length() - 1);
    return folder;
}

// Makes sure a byte is buffered unless the text has ended; gives false at the end.
START_UP_ONLY bool Fill(TextFile& file) {
    if (file.AtEnd) return false;
    if (file.Position < file.Filled) return true;
    uint16_t got = 0;
    Check(file, FileRead(file.Handle, file.Buffer, sizeof file.Buffer, got));
    file.Position = 0;
    file.Filled = got;
    if (got == 0) file.AtEnd = true;
    return !file.AtEnd;
}

// The next byte without taking it; false at the end of the text (character 26 included).
START_UP_ONLY bool Peek(TextFile& file, char& c) {
    if (!Fill(file)) return false;
    c = file.Buffer[file.Position];
    if (c == EndOfText) {
        file.AtEnd = true;
        return false;
    }
    return true;
}

}  // namespace

START_UP_ONLY uint16_t TextOpenRead(TextFile& file, const BoundedString<79>& name) {
    file = TextFile{};
    return FileOpen(name, FileAccess::ReadOnly, file.Handle);
}

START_UP_ONLY void TextCreate(TextFile& file, const BoundedString<79>& name) {
    file = TextFile{};
    file.Name = name;
    uint16_t status = FileCreateTemporary(FolderOf(name), file.Temporary, file.Handle);
    if (status != 0) {
        file.Temporary.Clear();
        Check(file, status);
    }
}

START_UP_ONLY void TextWriteBytes(TextFile& file, const char* bytes, uint16_t count) {
    Check(file, FileWrite(file.Handle, bytes, count));
}

START_UP_ONLY void TextWrite(TextFile& file, const char* text) {
    uint16_t count = 0;
    while (text[count] != '\0') ++count;
    TextWriteBytes(file, text, count);
}

START_UP_ONLY void TextWriteLineEnd(TextFile& file) { TextWriteBytes(file, "\r\n", 2); }

START_UP_ONLY bool TextEof(TextFile& file) {
    char c;
    return !Peek(file, c);
}

START_UP_ONLY void TextReadLine(TextFile& file, BoundedString<255>& line) {
    line.Clear();
    char c;
    while (Peek(file, c)) {
        ++file.Position;
        if (c == CarriageReturn) {
            if (Peek(file, c) && c == LineFeed) ++file.Position;
            return;
        }
        // Past the capacity the rest of the line is skipped.
        line.Append(c);
    }
}

START_UP_ONLY void TextClose(TextFile& file) {
    // On the disk before it takes its name: a crash never leaves the name on a part of the text.
    if (!file.Temporary.Empty()) Check(file, FileCommit(file.Handle));
    const uint16_t status = FileClose(file.Handle);
    file.Handle = -1;
    Check(file, status);
    if (file.Temporary.Empty()) return;
    Check(file, FileRename(file.Temporary, file.Name));
    file.Temporary.Clear();
}
