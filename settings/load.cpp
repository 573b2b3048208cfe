// Loading the settings file at start-up: defaults, the written form, the reader and the
// normalisation.
#include "app/shell.h"
#include "platform/console.h"
#include "platform/dirsearch.h"
#include "platform/startonly.h"
#include "platform/textfile.h"
#include "settings/settings.h"
#include "settings/table.h"
#include "util/fileutil.h"
#include "util/strutil.h"

namespace {

constexpr char Bell = 7;

constexpr uint8_t TextLength(const char* text) {
    uint8_t length = 0;
    while (text[length] != '\0') ++length;
    return length;
}

// The room a column's longest text takes, its end included.
consteval uint8_t ColumnBytes(const char* Setting::*column) {
    uint8_t bytes = 0;
    for (const Setting& setting : Settings)
        if (TextLength(setting.*column) + 1 > bytes) bytes = TextLength(setting.*column) + 1;
    return bytes;
}

constexpr uint8_t KeyBytes = ColumnBytes(&Setting::Key);
constexpr uint8_t FolderBytes = ColumnBytes(&Setting::Folder);
constexpr uint8_t CommentBytes = ColumnBytes(&Setting::FileComment);

// The settings file's texts, copied into the rows as the program is compiled, so that they
// lie where start-up's code goes: they are only start-up's.
struct FileRow {
    BoundedString<255>* Value;
    char Key[KeyBytes];       // as written
    char Searched[KeyBytes];  // in capitals, as a prepared line holds it
    uint8_t KeyLength;
    char Folder[FolderBytes];
    char Comment[CommentBytes];
};

constexpr void CopyText(char* to, const char* text, bool inCapitals) {
    for (; *text != '\0'; ++text) *to++ = inCapitals ? UpperCaseLetter(*text) : *text;
    *to = '\0';
}

START_UP_ONLY_DATA constexpr SettingRows<FileRow> FileRows =
    EachSetting<FileRow>([](const Setting& setting) {
        FileRow row{};
        row.Value = setting.Value;
        CopyText(row.Key, setting.Key, false);
        CopyText(row.Searched, setting.Key, true);
        row.KeyLength = TextLength(setting.Key);
        CopyText(row.Folder, setting.Folder, false);
        CopyText(row.Comment, setting.FileComment, false);
        return row;
    });

START_UP_ONLY void SetDefault(const FileRow& row) {
    *row.Value = HomeDir;
    row.Value->Append(row.Folder);
}

START_UP_ONLY void FileLine(TextFile& file, const char* text) {
    TextWrite(file, text);
    TextWriteLineEnd(file);
}

START_UP_ONLY void WriteDefaultFile(const BoundedString<79>& name) {
    TextFile file;
    TextCreate(file, name);
    FileLine(file, SettingsTitle);
    FileLine(file, SettingsRule);
    FileLine(file, "");
    for (const FileRow& row : FileRows.Rows) {
        FileLine(file, row.Comment);
        TextWrite(file, row.Key);
        TextWrite(file, *row.Value);
        TextWriteLineEnd(file);
        FileLine(file, "");
    }
    TextClose(file);
}

// True when a file of that name exists, whatever its attributes. A settings file that exists
// but will not open (no read permission, locked) is the user's own: writing the defaults over
// it would lose it.
START_UP_ONLY bool FileIsThere(const BoundedString<79>& name) {
    DirSearch search;
    constexpr uint8_t anyFile = AttrReadOnly | AttrHidden | AttrSystem | AttrArchive;
    if (FindFirst(name, anyFile, search) != 0) return false;
    // Run the search to its end so the host can let go of it.
    while (FindNext(search) == 0) {
    }
    return true;
}

// The key is searched anywhere in the line, but the value is what follows the first
// key-length characters: that is how existing settings files have always been read.
START_UP_ONLY void TakeSetting(BoundedString<255>& line, const FileRow& row) {
    if (line.Find(row.Searched) == 0) return;
    line.Delete(1, row.KeyLength);
    Trim(line);
    *row.Value = line;
}

START_UP_ONLY void ReadSettings(TextFile& file) {
    BoundedString<255> line;
    while (!TextEof(file)) {
        TextReadLine(file, line);
        UpperCase(line);
        Trim(line);
        if (line.Empty() || line.At(1) == '*') continue;
        for (const FileRow& row : FileRows.Rows) TakeSetting(line, row);
    }
    TextClose(file);
}

// Each step for every value before the next step.
START_UP_ONLY void Normalise() {
    for (const FileRow& row : FileRows.Rows) Trim(*row.Value);
    for (const FileRow& row : FileRows.Rows)
        if (row.Value->Empty()) SetDefault(row);
    for (const FileRow& row : FileRows.Rows)
        if (row.Value->At(row.Value->Length()) != '\\') row.Value->Append('\\');
    for (const FileRow& row : FileRows.Rows) CreatePath(*row.Value);
}
}  // namespace

START_UP_ONLY void LoadSettings() {
    for (const FileRow& row : FileRows.Rows) SetDefault(row);

    BoundedString<255> fullName = HomeDir;
    fullName.Append("Kelvoran.ini");
    const BoundedString<79> name = fullName;

    TextFile file;
    if (TextOpenRead(file, name) == 0) {
        TextClose(file);
    } else if (!FileIsThere(name)) {
        WriteDefaultFile(name);
    }

    if (TextOpenRead(file, name) == 0) {
        ReadSettings(file);
    } else {
        WriteText("Ошибка в настроечном файле : ");
        WriteText(name);
        WriteChar(Bell);
        WriteLineEnd();
    }

    Normalise();
}
