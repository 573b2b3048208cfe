// Loading the settings file at start-up: defaults, the written form, the reader and the
// normalisation.
#include "app/shell.h"
#include "platform/console.h"
#include "platform/dirsearch.h"
#include "platform/startonly.h"
#include "platform/textfile.h"
#include "settings/settings.h"
#include "util/fileutil.h"
#include "util/strutil.h"

namespace {

constexpr char Bell = 7;

struct Defaults {
    BoundedString<255> Dir16;
    BoundedString<255> Dir32;
    BoundedString<255> DirASCII;
};

START_UP_ONLY Defaults DefaultDirectories() {
    Defaults defaults;
    defaults.Dir16 = HomeDir;
    defaults.Dir16.Append("V16\\");
    defaults.Dir32 = HomeDir;
    defaults.Dir32.Append("V32\\");
    defaults.DirASCII = HomeDir;
    defaults.DirASCII.Append("ASCII\\");
    return defaults;
}

START_UP_ONLY void FileLine(TextFile& file, const char* text) {
    TextWrite(file, text);
    TextWriteLineEnd(file);
}

START_UP_ONLY void FileSetting(TextFile& file, const char* key, const BoundedString<255>& value) {
    TextWrite(file, key);
    TextWrite(file, value);
    TextWriteLineEnd(file);
}

START_UP_ONLY void WriteDefaultFile(const BoundedString<79>& name) {
    TextFile file;
    TextCreate(file, name);
    FileLine(file, "*    Настройка программы Kelvoran.exe");
    FileLine(file, "*    ================================");
    FileLine(file, "");
    FileLine(file, "* Каталог, где размещены исходные PCAD Файлы 16-разрядные");
    FileSetting(file, "Dir16=", Dir16);
    FileLine(file, "");
    FileLine(file, "* Каталог, где будут размещены преобразованные PCAD Файлы 32-разрядные");
    FileSetting(file, "Dir32=", Dir32);
    FileLine(file, "");
    FileLine(file, "* Каталог, где будут размещены промежуточные файлы PCAD в формате ASCII");
    FileSetting(file, "DirASCII=", DirASCII);
    FileLine(file, "");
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
START_UP_ONLY void TakeSetting(BoundedString<255>& line, const char* key, uint8_t keyLength,
                               BoundedString<255>& value) {
    if (line.Find(key) == 0) return;
    line.Delete(1, keyLength);
    Trim(line);
    value = line;
}

START_UP_ONLY void ReadSettings(TextFile& file) {
    BoundedString<255> line;
    while (!TextEof(file)) {
        TextReadLine(file, line);
        UpperCase(line);
        Trim(line);
        if (line.Empty() || line.At(1) == '*') continue;
        TakeSetting(line, "DIR16=", 6, Dir16);
        TakeSetting(line, "DIR32=", 6, Dir32);
        TakeSetting(line, "DIRASCII=", 9, DirASCII);
    }
    TextClose(file);
}

START_UP_ONLY void Normalise(const Defaults& defaults) {
    BoundedString<255>* values[] = {&Dir16, &Dir32, &DirASCII};
    const BoundedString<255>* fallbacks[] = {&defaults.Dir16, &defaults.Dir32, &defaults.DirASCII};
    for (BoundedString<255>* value : values) Trim(*value);
    for (uint8_t i = 0; i < 3; ++i)
        if (values[i]->Empty()) *values[i] = *fallbacks[i];
    for (BoundedString<255>* value : values)
        if (value->At(value->Length()) != '\\') value->Append('\\');
    for (BoundedString<255>* value : values) CreatePath(*value);
}
}  // namespace

START_UP_ONLY void LoadSettings() {
    const Defaults defaults = DefaultDirectories();
    Dir16 = defaults.Dir16;
    Dir32 = defaults.Dir32;
    DirASCII = defaults.DirASCII;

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

    Normalise(defaults);
}
