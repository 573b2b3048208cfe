// What a user meets of the settings: the file a first start writes, the settings screen and the
// folders start-up makes. The tests' one account of them: a new setting is a new row of
// KnownSettings, and every test that looks at the whole file or screen follows.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace harness {

// One setting: its key (the value line is the key, "=" and the value), its default folder below
// the program's folder, and the comment lines above its value in the settings file and on the
// settings screen (UTF-8).
struct SettingText {
    std::string Key;
    std::string Folder;
    std::string FileComment;
    std::string ScreenComment;
};

// Every setting, in the order the file and the screen show them and start-up makes their folders.
const std::vector<SettingText>& KnownSettings();

// The folders a start makes below the program's folder for settings that name no others
// ("V16", ...), in the order it makes them.
std::vector<std::string> DefaultFolders();

// The settings file a start writes when it finds none, for a program whose folder is `home` (in
// DOS form, ending with "\"): code page 866 bytes.
std::string WrittenSettingsFile(const std::string& home);

// The values in effect by key ("Dir32" to "A:\V32\"); a setting not named has its default.
using SettingValues = std::map<std::string, std::string>;

// The rows of the settings screen from the top (UTF-8), its prompt last, for a program whose
// folder is `home`; the cursor stands at the start of the row after them.
std::vector<std::string> SettingsScreenRows(const std::string& home,
                                            const SettingValues& values = {});

}  // namespace harness
