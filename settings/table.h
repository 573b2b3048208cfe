// The settings the program knows: one row for each working directory. The settings file a first
// start writes and the settings screen list them in this order, and start-up reads, normalises
// and makes them in it. A new setting is a new row here and a new program-wide value.
#pragma once

#include <cstdint>

#include "settings/settings.h"

struct Setting {
    BoundedString<255>* Value;  // the program-wide value
    const char* Key;            // as written, "=" included; searched for in capitals
    const char* Folder;         // the default is this below HomeDir
    const char* FileComment;    // the line above the value in the file a first start writes
    const char* ScreenComment;  // the line above the value on the settings screen
};

// Read only as the program is compiled (see EachSetting), never stored as a whole.
inline constexpr Setting Settings[] = {
    {&Dir16, "Dir16=", "V16\\", "* Каталог, где размещены исходные PCAD Файлы 16-разрядные",
     "* Каталог, где размещены исходные PCAD Файлы 16-разрядные(4.5)"},
    {&Dir32, "Dir32=", "V32\\",
     "* Каталог, где будут размещены преобразованные PCAD Файлы 32-разрядные",
     "* Каталог, где будут размещены преобразованные PCAD Файлы 32-разрядные(8.5)"},
    {&DirASCII, "DirASCII=", "ASCII\\",
     "* Каталог, где будут размещены промежуточные файлы PCAD в формате ASCII",
     "* Каталог, где будут размещены промежуточные PCAD файлы в формате ASCII"},
};

inline constexpr uint8_t SettingCount = sizeof(Settings) / sizeof(Settings[0]);

// The two lines the settings file and the settings screen begin with, before an empty line;
// each setting follows as its comment line, its value line and an empty line.
inline constexpr const char* SettingsTitle = "*    Настройка программы Kelvoran.exe";
inline constexpr const char* SettingsRule = "*    ================================";

// The columns one part of the program needs, one Row per setting in the table's order.
template <typename Row>
struct SettingRows {
    Row Rows[SettingCount];
};

// Takes the columns as the program is compiled, so that each part keeps only its own texts
// beside its code: on DOS the file's texts go with the start-up code, whose memory is given
// away after start-up, and only the screen's stay.
template <typename Row, typename Take>
consteval SettingRows<Row> EachSetting(Take take) {
    SettingRows<Row> rows{};
    for (uint8_t i = 0; i < SettingCount; ++i) rows.Rows[i] = take(Settings[i]);
    return rows;
}
