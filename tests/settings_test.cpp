// The settings file and the settings screen, through a real terminal.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "harness/dosform.h"
#include "harness/menu.h"
#include "harness/session.h"
#include "harness/settingsfile.h"

namespace {

using harness::DosPath;
using harness::LeaveFromPrompt;
using harness::LeaveMenu;
using harness::Session;
using harness::StartMenu;
using harness::ToCp866;

// Opens the settings screen and waits until it stands complete.
void OpenSettings(Session& s) {
    // The program must be at its menu. Callers read rows and the cursor right afterwards, so the
    // prompt alone is not enough: the wait for quiet lets the output after it arrive too.
    s.Send("1");
    ASSERT_TRUE(s.WaitFor("Нажмите на Enter ....")) << s.ScreenText();
    ASSERT_TRUE(s.WaitQuiet());
}

// Binary, so CR LF is compared as it stands. A missing file reads as empty text and fails the
// comparison at the caller.
std::string ReadHostFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// DosPath gives no backslash at the end; with one added, a folder name can be put straight after
// the result.
std::string HomeDirOf(const Session& s) { return DosPath(s.Folder()) + "\\"; }

TEST(Settings, FirstStartWritesTheFileAndTheFoldersAndShowsTheDefaults) {
    Session s;
    StartMenu(s);
    const std::string home = HomeDirOf(s);
    // The file and the folders can be checked as soon as the menu stands, since the program makes
    // them before showing it.
    EXPECT_EQ(ReadHostFile(s.Folder() + "/Kelvoran.ini"), harness::WrittenSettingsFile(home));
    for (const std::string& folder : harness::DefaultFolders()) {
        // Zeroed, so that after a failed stat the folder check fails too and does not read
        // leftover memory.
        struct stat st {};
        EXPECT_EQ(stat((s.Folder() + "/" + folder).c_str(), &st), 0) << folder;
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << folder;
    }

    OpenSettings(s);
    const std::vector<std::string> expected = harness::SettingsScreenRows(home);
    const auto screen = s.Screen();
    for (size_t row = 0; row < expected.size(); ++row)
        EXPECT_EQ(screen[row], expected[row]) << "row " << row + 1;
    // The cursor waits at the start of the row below the last expected one: with n rows, row n +
    // 1, column 1.
    EXPECT_EQ(s.Cursor(), (harness::Cursor{static_cast<int>(expected.size()) + 1, 1}));
    // The program rings the bell with its message about a bad settings file, so its absence covers
    // the whole run up to here.
    EXPECT_EQ(s.Output().find('\a'), std::string::npos) << "no bell anywhere";

    // Any key goes back to the menu.
    s.Send("q");
    LeaveMenu(s);
}

// One settings file and the three values the screen must then show. The values are in their final
// form: upper case, and ending in the backslash the program adds when the file has none.
struct HandWritten {
    // Becomes part of the test's name, so it must be unique and made of letters and digits.
    const char* Name;
    std::string File;  // UTF-8, written as code page 866
    // Expected values; "{H}" stands for the program's folder in DOS form.
    std::string dir16, dir32, dirAscii;
};

// Replaces each "{H}", so "{H}V16\\" with the home "C:\\T\\" becomes "C:\\T\\V16\\". The search
// starts over after each replacement, so the home itself must not contain "{H}".
std::string Expand(std::string text, const std::string& home) {
    for (size_t at; (at = text.find("{H}")) != std::string::npos;) text.replace(at, 3, home);
    return text;
}

class HandWrittenFile : public testing::TestWithParam<HandWritten> {};

// Relative values keep every folder the program makes inside the test's own folder.
const HandWritten HandWrittenFiles[] = {
    {"LowerCaseKeyAndValue", "dir16=in16\r\n", "IN16\\", "{H}V32\\", "{H}ASCII\\"},
    {"LeadingSpacesAndSpacesAfterTheEquals", "    DIR32=   OUT32   \r\n", "{H}V16\\", "OUT32\\",
     "{H}ASCII\\"},
    {"SpaceBeforeTheEqualsIsNoKey", "DIR16 =IN16\r\n", "{H}V16\\", "{H}V32\\", "{H}ASCII\\"},
    {"EmptyValueGivesTheDefault", "DIR16=\r\nDIR32=     \r\n", "{H}V16\\", "{H}V32\\",
     "{H}ASCII\\"},
    {"TheLaterLineWins", "DIR16=FIRST\r\nDIR16=SECOND\\\r\n", "SECOND\\", "{H}V32\\", "{H}ASCII\\"},
    {"ACharacterBeforeTheKeyStaysInTheValue", "xDIR16=IN16\r\n", "=IN16\\", "{H}V32\\",
     "{H}ASCII\\"},
    {"TwoKeysOnOneLine", "DIR16=DIR32=OUT\r\n", "DIR32=OUT\\", "OUT\\", "{H}ASCII\\"},
    {"CarriageReturnAloneEndsALine", "DIR16=A16\rDIR32=A32\rDIRASCII=AASC\r", "A16\\", "A32\\",
     "AASC\\"},
    {"TextEndsAtCharacter26",
     "DIR16=A16\r\n\x1a"
     "DIR32=A32\r\n",
     "A16\\", "{H}V32\\", "{H}ASCII\\"},
    {"LastLineWithoutLineEnd", "DIRASCII=PDIF", "{H}V16\\", "{H}V32\\", "PDIF\\"},
    {"CommentLinesInCodePage866", "* Каталог DIR16=NOT\r\n*DIR32=NOT\r\nDIR16=Каталог\r\n",
     "Каталог\\", "{H}V32\\", "{H}ASCII\\"},
    {"TabIsNoBlank", "DIR16=\tTAB\r\n", "\tTAB\\", "{H}V32\\", "{H}ASCII\\"},
};

TEST_P(HandWrittenFile, GivesTheValuesOnTheSettingsScreen) {
    const HandWritten& c = GetParam();
    harness::TempFolder dir;
    // Written before the session starts, because the program reads its settings on the way to the
    // menu.
    dir.WriteFile("Kelvoran.ini", ToCp866(c.File));
    Session s({.Program = dir.CopyProgram(), .Cwd = dir.Path()});
    StartMenu(s);
    OpenSettings(s);
    const std::string home = DosPath(dir.Path()) + "\\";
    // The tab shows as a run of blanks up to the next tab stop.
    auto shown = [](std::string value) {
        // The value begins after the 6 characters of "Dir16=", so a tab at index at stands in
        // column 6 + at, counted from 0. For "\tTAB\\" that is column 6, and 8 - 6 = 2 blanks lead
        // to the stop at 8.
        for (size_t at; (at = value.find('\t')) != std::string::npos;)
            value.replace(at, 1, std::string(8 - (6 + at) % 8, ' '));
        return value;
    };
    // Only this row goes through shown, as its 6-character prefix is built into the tab arithmetic
    // and no other expected value has a tab.
    EXPECT_EQ(s.Row(5), "Dir16=" + shown(Expand(c.dir16, home))) << s.ScreenText();
    EXPECT_EQ(s.Row(8), "Dir32=" + Expand(c.dir32, home)) << s.ScreenText();
    EXPECT_EQ(s.Row(11), "DirASCII=" + Expand(c.dirAscii, home)) << s.ScreenText();
    EXPECT_EQ(dir.ReadFile("Kelvoran.ini"), ToCp866(c.File))
        << "an existing file is never rewritten";
    LeaveFromPrompt(s);
}

INSTANTIATE_TEST_SUITE_P(Settings, HandWrittenFile, testing::ValuesIn(HandWrittenFiles),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(Settings, EmptyAndReadOnlyFilesAreReadAndLeftAsTheyAre) {
    // The first round has an empty file, where all values are defaults; the second a read-only
    // file that sets only Dir32, so Dir16 still shows its default.
    for (const bool readOnly : {false, true}) {
        harness::TempFolder dir;
        const std::string contents = readOnly ? ToCp866("DIR32=RO32\r\n") : "";
        dir.WriteFile("Kelvoran.ini", contents);
        // After the file is written, as an ordinary user could not write it any more.
        if (readOnly) chmod(dir.Join("Kelvoran.ini").c_str(), 0444);
        Session s({.Program = dir.CopyProgram(), .Cwd = dir.Path()});
        StartMenu(s);
        OpenSettings(s);
        const std::string home = DosPath(dir.Path()) + "\\";
        EXPECT_EQ(s.Row(5), "Dir16=" + home + "V16\\");
        EXPECT_EQ(s.Row(8), readOnly ? "Dir32=RO32\\" : "Dir32=" + home + "V32\\");
        // Needed besides the mode check: root may write to a read-only file without changing its
        // mode.
        EXPECT_EQ(dir.ReadFile("Kelvoran.ini"), contents);
        if (readOnly) {
            struct stat st {};
            stat(dir.Join("Kelvoran.ini").c_str(), &st);
            // The mask drops the file type. A mode still at 0444 also speaks against the file
            // having been replaced by a new one with ordinary rights.
            EXPECT_EQ(st.st_mode & 0777, 0444u);
        }
        // The folder named in the file is made at the start, just as a default one is. RO32 is
        // relative, so it lands in the current folder, which is the test's own.
        EXPECT_TRUE(dir.Exists(readOnly ? "RO32" : "V32"));
        LeaveFromPrompt(s);
    }
}

TEST(Settings, AFileThatCannotBeWrittenEndsWithTheRuntimeErrorReport) {
    // A directory where the settings file should be: it neither opens nor can be created.
    harness::TempFolder dir;
    // Made before the start, so the program meets it on its first attempt to open the file.
    dir.MakeDirectory("Kelvoran.ini");
    Session s({.Program = dir.CopyProgram(), .Cwd = dir.Path()});
    const harness::ExitStatus status = s.WaitExit();
    ASSERT_TRUE(status.Ended);
    // The exit status and the number in the report are the same, as in the full-disk test.
    EXPECT_EQ(status.Code, 5);
    EXPECT_NE(s.Output().find("Runtime error 5"), std::string::npos) << s.ScreenText();
    // The terminal must be handed back in the mode it had before, even though the program ended
    // early.
    EXPECT_TRUE(harness::SameMode(s.ModeNow(), s.ModeBefore()));
}

}  // namespace

namespace {

TEST(Settings, EveryWayOfStartingTheProgramFindsTheSameFolder) {
    harness::TempFolder dir;
    dir.MakeDirectory("kvlower");
    dir.MakeDirectory("other");
    // The program's folder and the current folders of the starts differ, so a home taken from the
    // current folder would show up in the rows below.
    const std::string program = dir.CopyProgram("", "kvlower/kelvoran");
    ASSERT_EQ(symlink(program.c_str(), dir.Join("other/link").c_str()), 0);
    // The last part is written in upper case, because the DOS form of the path shows "kvlower"
    // that way.
    const std::string home = DosPath(dir.Path()) + "\\KVLOWER\\";
    struct Start {
        std::string Program;
        std::string Cwd;
    };
    const Start starts[] = {
        {program, dir.Path()},                       // a lower-case path
        {"../kvlower/kelvoran", dir.Join("other")},  // a relative path
        {dir.Join("other/link"), dir.Path()},        // a symbolic link
    };
    // The starts share one folder: the first writes the settings file and the later ones must find
    // it there.
    for (const Start& start : starts) {
        Session s({.Program = start.Program, .Cwd = start.Cwd});
        StartMenu(s);
        OpenSettings(s);
        EXPECT_EQ(s.Row(5), "Dir16=" + home + "V16\\") << start.Program;
        LeaveFromPrompt(s);
    }
    EXPECT_TRUE(dir.Exists("kvlower/Kelvoran.ini"));
    // Neither starting from "other" nor starting through the link in it may put a settings file
    // there.
    EXPECT_FALSE(dir.Exists("other/Kelvoran.ini"));
}

}  // namespace
