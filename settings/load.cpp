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

// The settings file's texts, copied as the program is compiled into one table with the rows
// that find them, so that they lie where start-up's code goes: they are only start-up's.
struct FileRow {
    BoundedString<255>* Value;
    uint16_t Key;       // as written
    uint16_t Searched;  // in capitals, as a prepared line holds it
    uint8_t KeyLength;
    uint16_t Folder;
    uint16_t Comment;
};

constexpr uint16_t TextLength(const char* text) {
    uint16_t length = 0;
    while (text[length] != '\0') ++length;
    return length;
}

consteval uint16_t FileTextBytes() {
    uint16_t bytes = 0;
    for (const Setting& setting : Settings)
        bytes += 2 * (TextLength(setting.Key) + 1) + TextLength(setting.Folder) + 1 +
                 TextLength(setting.FileComment) + 1;
    return bytes;
}

template <uint16_t Bytes>
struct FileTable {
    FileRow Rows[SettingCount];
    char Texts[Bytes];
};

// Copies a text to `at` and moves `at` past it; gives where it begins.
constexpr uint16_t PutText(char* texts, uint16_t& at, const char* text, bool inCapitals) {
    const uint16_t begins = at;
    for (; *text != '\0'; ++text) texts[at++] = inCapitals ? UpperCaseLetter(*text) : *text;
    texts[at++] = '\0';
    return begins;
}

consteval FileTable<FileTextBytes()> MakeFileTable() {
    FileTable<FileTextBytes()> table{};
    uint16_t at = 0;
    for (uint8_t i = 0; i < SettingCount; ++i) {
        const Setting& setting = Settings[i];
        FileRow& row = table.Rows[i];
        row.Value = setting.Value;
        row.Key = PutText(table.Texts, at, setting.Key, false);
        row.Searched = PutText(table.Texts, at, setting.Key, true);
        row.KeyLength = static_cast<uint8_t>(TextLength(setting.Key));
        row.Folder = PutText(table.Texts, at, setting.Folder, false);
        row.Comment = PutText(table.Texts, at, setting.FileComment, false);
    }
    return table;
}

START_UP_ONLY_DATA constexpr FileTable<FileTextBytes()> FileRows = MakeFileTable();

START_UP_ONLY const char* FileText(uint16_t at) { return &FileRows.Texts[at]; }

START_UP_ONLY void SetDefault(const FileRow& row) {
    *row.Value = HomeDir;
    row.Value->Append(FileText(row.Folder));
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
        FileLine(file, FileText(row.Comment));
        TextWrite(file, FileText(row.Key));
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
    if (line.Find(FileText(row.Searched)) == 0) return;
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
