// The settings file through the scripted platform: what the screen cannot show.
#include "settings/settings.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/shell.h"
#include "harness/settingsfile.h"
#include "platform/dirsearch.h"
#include "platform/testing/testplatform.h"
#include "platform/testing/texts.h"

namespace {

namespace tp = TestPlatform;

class Settings : public testing::Test {
protected:
    void SetUp() override {
        tp::Reset();
        UseHomeDir("C:\\KELVORAN\\");
    }
    static void UseHomeDir(const std::string& home) {
        HomeDir.Clear();
        HomeDir.Append(home.data(), static_cast<uint16_t>(home.size()));
        tp::AddDirectory(home);
    }
    static tp::RunResult Load() {
        return tp::Run([] { LoadSettings(); });
    }
};

TEST_F(Settings, AFileThatDoesNotOpenAfterBeingWrittenCostsOneLineAndTheDefaultsStand) {
    // The probe finds no file, the defaults are written, and then the file will not open.
    tp::FailOperation(tp::Operation::FileOpen, 5, 1, 1, "C:\\KELVORAN\\Kelvoran.ini");
    const tp::RunResult result = Load();
    EXPECT_FALSE(result.Status.has_value()) << "start-up goes on";
    EXPECT_EQ(tp::Utf8(result.Screen),
              "Ошибка в настроечном файле : C:\\KELVORAN\\Kelvoran.ini\a\r\n");
    EXPECT_EQ(Text(Dir16), "C:\\KELVORAN\\V16\\");
    EXPECT_EQ(Text(Dir32), "C:\\KELVORAN\\V32\\");
    EXPECT_EQ(Text(DirASCII), "C:\\KELVORAN\\ASCII\\");
    for (const std::string& folder : harness::DefaultFolders())
        EXPECT_TRUE(tp::IsDirectory("C:\\KELVORAN\\" + folder)) << folder;
    EXPECT_EQ(tp::FileBytes("C:\\KELVORAN\\KELVORAN.INI"),
              harness::WrittenSettingsFile("C:\\KELVORAN\\"));
}

TEST_F(Settings, AnExistingFileThatDoesNotOpenIsNeverOverwritten) {
    const std::string mine = tp::Cp866("DIR16=C:\\MINE\\\r\n");
    tp::AddFile("C:\\KELVORAN\\KELVORAN.INI", mine);
    tp::FailOperation(tp::Operation::FileOpen, 5, 0, -1, "C:\\KELVORAN\\Kelvoran.ini");
    const tp::RunResult result = Load();
    EXPECT_FALSE(result.Status.has_value());
    EXPECT_TRUE(tp::FileCreateLog().empty());
    EXPECT_EQ(tp::FileBytes("C:\\KELVORAN\\KELVORAN.INI"), mine);
    EXPECT_NE(tp::Utf8(result.Screen).find("Ошибка в настроечном файле"), std::string::npos);
    EXPECT_EQ(Text(Dir16), "C:\\KELVORAN\\V16\\");
}

TEST_F(Settings, FailuresAfterTheFileOpenedEndTheProgramWithTheRuntimeErrorReport) {
    struct Case {
        tp::Operation Kind;
        uint16_t Status;
        int Skip;
        bool Existing;
    };
    const Case cases[] = {
        {tp::Operation::FileCreate, 5, 0, false},
        {tp::Operation::FileWrite, 101, 3, false},
        {tp::Operation::FileCommit, 31, 0, false},  // flushing it to the disk
        {tp::Operation::FileClose, 6, 0, false},    // closing the new file
        {tp::Operation::FileRename, 5, 0, false},   // giving it its name
        {tp::Operation::FileRead, 100, 0, true},
        {tp::Operation::FileClose, 6, 1, true},  // closing after the read loop
    };
    for (const Case& c : cases) {
        tp::Reset();
        UseHomeDir("C:\\KELVORAN\\");
        if (c.Existing) tp::AddFile("C:\\KELVORAN\\KELVORAN.INI", "DIR16=X\r\n");
        tp::FailOperation(c.Kind, c.Status, c.Skip, 1);
        const tp::RunResult result = Load();
        EXPECT_TRUE(result.RuntimeError) << static_cast<int>(c.Kind);
        EXPECT_EQ(result.ErrorCode, c.Status);
        EXPECT_EQ(result.Status, c.Status & 0xFF);
        EXPECT_NE(result.Screen.find("Runtime error " + std::to_string(c.Status)),
                  std::string::npos);
        if (c.Existing) continue;
        EXPECT_EQ(tp::ListDirectory("C:\\KELVORAN"), std::vector<std::string>{"KELVORAN.EXE"})
            << "nothing half-written is left, after " << static_cast<int>(c.Kind);
    }
}

// The defaults reach the disk under the temporary name before the file takes its own; a file
// that is only read is never flushed.
TEST_F(Settings, TheDefaultsReachTheDiskBeforeTheFileTakesItsName) {
    using Op = tp::Operation;
    const std::map<Op, std::string> verbs = {
        {Op::FileOpen, "open"},     {Op::FileCreate, "create"}, {Op::FileWrite, "write"},
        {Op::FileRead, "read"},     {Op::FileCommit, "commit"}, {Op::FileClose, "close"},
        {Op::FileRename, "rename"}, {Op::FileDelete, "delete"}};
    struct Case {
        bool Existing;
        std::vector<std::string> Calls;  // a run of the same call shows once
    };
    const Case cases[] = {
        {false,
         {"open KELVORAN.INI", "create KV000001.TMP", "write KV000001.TMP", "commit KV000001.TMP",
          "close KV000001.TMP", "rename KV000001.TMP", "open KELVORAN.INI", "read KELVORAN.INI",
          "close KELVORAN.INI"}},
        {true,
         {"open KELVORAN.INI", "close KELVORAN.INI", "open KELVORAN.INI", "read KELVORAN.INI",
          "close KELVORAN.INI"}},
    };
    for (const Case& c : cases) {
        tp::Reset();
        UseHomeDir("C:\\KELVORAN\\");
        if (c.Existing) tp::AddFile("C:\\KELVORAN\\KELVORAN.INI", "DIR16=X\r\n");
        ASSERT_FALSE(Load().Status.has_value());
        std::vector<std::string> calls;
        for (const tp::FileCall& call : tp::FileCallLog()) {
            ASSERT_EQ(call.Name.rfind("C:\\KELVORAN\\", 0), 0u) << call.Name;
            const std::string text = verbs.at(call.Kind) + " " + call.Name.substr(12);
            if (calls.empty() || calls.back() != text) calls.push_back(text);
        }
        EXPECT_EQ(calls, c.Calls) << (c.Existing ? "existing file" : "first start");
    }
}

// A full disk: the first start ends with the report and leaves no settings file, so the next
// start, with room on the disk, writes all of it.
TEST_F(Settings, AStartOnAFullDiskLeavesNoSettingsFileForTheNextToWrite) {
    tp::FailOperation(tp::Operation::FileWrite, 39, 2, 1);
    const tp::RunResult full = Load();
    EXPECT_TRUE(full.RuntimeError);
    EXPECT_EQ(full.ErrorCode, 39);
    EXPECT_EQ(tp::Utf8(full.Screen), "Runtime error 39\r\n");
    EXPECT_EQ(tp::ListDirectory("C:\\KELVORAN"), std::vector<std::string>{"KELVORAN.EXE"});

    const tp::RunResult room = Load();
    EXPECT_FALSE(room.Status.has_value());
    EXPECT_EQ(room.Screen, "");
    EXPECT_EQ(tp::FileBytes("C:\\KELVORAN\\KELVORAN.INI"),
              harness::WrittenSettingsFile("C:\\KELVORAN\\"));
    std::vector<std::string> entries = {"KELVORAN.EXE", "KELVORAN.INI"};
    for (const std::string& folder : harness::DefaultFolders()) entries.push_back(folder);
    EXPECT_EQ(tp::ListDirectory("C:\\KELVORAN"), entries) << "the folders in the order made";
}

TEST_F(Settings, TheLongestProgramFoldersCutTheirOwnLastLine) {
    // Line 11 of the written file is 15 characters longer than the folder; past 79 it is cut.
    struct Case {
        size_t Length;
        std::string AsciiEnd;
    };
    for (const Case& c : {Case{65, "ASCII\\"}, Case{66, "ASCI\\"}, Case{67, "ASC\\"}}) {
        tp::Reset();
        std::string home = "C:\\";
        for (int level = 0; level < 7; ++level) home += "DDDDDDD\\";
        home += std::string(c.Length - home.size() - 1, 'E') + "\\";
        ASSERT_EQ(home.size(), c.Length);
        UseHomeDir(home);
        ASSERT_FALSE(Load().Status.has_value());
        EXPECT_EQ(Text(DirASCII), home + c.AsciiEnd) << c.Length;
        EXPECT_EQ(Text(Dir16), home + "V16\\");
        // The folder is made under its first 67 characters only.
        EXPECT_TRUE(tp::IsDirectory((home + c.AsciiEnd).substr(0, 67)));
    }
}

TEST_F(Settings, LineFeedsAloneDoNotEndLines) {
    tp::AddFile("C:\\KELVORAN\\KELVORAN.INI", "dir16=a\ndir32=b\n");
    ASSERT_FALSE(Load().Status.has_value());
    // One line: its first six characters go with DIR16=, then six more with DIR32=.
    EXPECT_EQ(Text(Dir16), "A\nDIR32=B\n\\");
    EXPECT_EQ(Text(Dir32), "2=B\n\\");
    EXPECT_EQ(Text(DirASCII), "C:\\KELVORAN\\ASCII\\");
}

TEST_F(Settings, OnlyTheFirst79CharactersOfALineCount) {
    const std::string value(80, 'L');
    tp::AddFile("C:\\KELVORAN\\KELVORAN.INI",
                "   DIR32=" + value + "\r\nDIR16=" + std::string(300, 'M') + "\r\nDIRASCII=OK");
    ASSERT_FALSE(Load().Status.has_value());
    EXPECT_EQ(Text(Dir32), std::string(79 - 9, 'L') + "\\") << "leading spaces count";
    EXPECT_EQ(Text(Dir16), std::string(73, 'M') + "\\") << "past 255 the line is skipped";
    EXPECT_EQ(Text(DirASCII), "OK\\");
}

TEST_F(Settings, TheFoldersAreMadeLevelByLevelInOrder) {
    tp::AddFile("C:\\KELVORAN\\KELVORAN.INI",
                "DIR16=C:\\P\\IN\r\nDIR32=C:\\P\\OUT\r\nDIRASCII=TEXT\r\n");
    ASSERT_FALSE(Load().Status.has_value());
    std::vector<std::string> made;
    for (const auto& attempt : tp::MakeDirectoryLog()) made.push_back(attempt.Name);
    // C:\P has 4 characters, so it is made for each of the two paths below it. A setting the
    // file does not name has its default folder made in its turn.
    const std::map<std::string, std::vector<std::string>> walks = {
        {"Dir16", {"C:\\P", "C:\\P\\IN"}},
        {"Dir32", {"C:\\P", "C:\\P\\OUT"}},
        {"DirASCII", {"TEXT"}}};
    std::vector<std::string> expected;
    for (const harness::SettingText& setting : harness::KnownSettings()) {
        const auto walk = walks.find(setting.Key);
        if (walk != walks.end()) {
            expected.insert(expected.end(), walk->second.begin(), walk->second.end());
        } else {
            expected.insert(expected.end(), {"C:\\KELVORAN", "C:\\KELVORAN\\" + setting.Folder});
        }
    }
    EXPECT_EQ(made, expected);
}

}  // namespace
