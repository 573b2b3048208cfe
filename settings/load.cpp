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

// A text copied into the table as the program is compiled, so that it lies with the table
// (a text too long for N does not compile).
template <uint8_t N>
struct TableText {
    char Text[N];
    uint8_t Length;
};

template <uint8_t N>
constexpr TableText<N> Copied(const char* text, bool inCapitals = false) {
    TableText<N> copy{};
    for (; text[copy.Length] != '\0'; ++copy.Length)
        copy.Text[copy.Length] =
            inCapitals ? UpperCaseLetter(text[copy.Length]) : text[copy.Length];
    copy.Text[copy.Length] = '\0';
    return copy;
}

struct FileRow {
    BoundedString<255>* Value;
    TableText<16> Key;       // as written
    TableText<16> Searched;  // in capitals, as a prepared line holds it
    TableText<16> Folder;
    TableText<80> Comment;
};

// The file's texts are only start-up's: with the table they go where start-up's code goes.
START_UP_ONLY_DATA constexpr SettingRows<FileRow> FileRows =
    EachSetting<FileRow>([](const Setting& setting) {
        return FileRow{setting.Value, Copied<16>(setting.Key), Copied<16>(setting.Key, true),
                       Copied<16>(setting.Folder), Copied<80>(setting.FileComment)};
    });

START_UP_ONLY void SetDefault(const FileRow& row) {
    *row.Value = HomeDir;
    row.Value->Append(row.Folder.Text);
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
        FileLine(file, row.Comment.Text);
        TextWrite(file, row.Key.Text);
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
    if (line.Find(row.Searched.Text) == 0) return;
    line.Delete(1, row.Searched.Length);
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
