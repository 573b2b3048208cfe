// The program where its host refuses: a home folder it may not write, a disk without room.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "harness/dosform.h"
#include "harness/menu.h"
#include "harness/screen.h"
#include "harness/session.h"
#include "harness/settingsfile.h"

namespace {

using harness::DosPath;
using harness::LeaveFromPrompt;
using harness::LeaveMenu;
using harness::MenuLastLine;
using harness::MenuLastRow;
using harness::MenuText;
using harness::MenuTitleRow;
using harness::Session;
using harness::StartMenu;
using harness::TempFolder;

// --- A home folder the program may not write -----------------------------------------------

// Root may write into any folder, so the program runs as an ordinary user there: the options
// that start it through setpriv as "nobody" when the tests run as root.
harness::Options AsOrdinaryUser(const std::string& program, const std::string& cwd) {
    harness::Options options{.Program = program, .Cwd = cwd};
    if (geteuid() != 0) return options;
    const passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr) return options;
    options.Program = "/usr/bin/setpriv";
    options.Args = {"--reuid=" + std::to_string(nobody->pw_uid),
                    "--regid=" + std::to_string(nobody->pw_gid), "--clear-groups", "--", program};
    return options;
}

struct ReadOnlyHome : testing::Test {
    TempFolder Dir;
    std::string Program = Dir.CopyProgram();

    void SetUp() override {
        if (geteuid() == 0 &&
            (getpwnam("nobody") == nullptr || access("/usr/bin/setpriv", X_OK) != 0))
            GTEST_SKIP() << "running as root without setpriv and a user nobody";
        chmod(Program.c_str(), 0755);
    }
    void LockFolder() { ASSERT_EQ(chmod(Dir.Path().c_str(), 0555), 0); }
};

TEST_F(ReadOnlyHome, WithoutASettingsFileGivesOnlyTheRuntimeErrorReport) {
    LockFolder();
    Session s(AsOrdinaryUser(Program, Dir.Path()));
    const harness::ExitStatus status = s.WaitExit();
    ASSERT_TRUE(status.Ended);
    EXPECT_NE(status.Code, 0);
    EXPECT_EQ(status.Signal, 0);
    std::vector<std::string> shown;
    for (const std::string& row : s.Screen())
        if (!row.empty()) shown.push_back(row);
    ASSERT_EQ(shown.size(), 1u) << s.ScreenText();
    EXPECT_EQ(shown[0], "Runtime error " + std::to_string(status.Code)) << s.ScreenText();
    EXPECT_EQ(Dir.Entries(), std::vector<std::string>{"kelvoran"}) << "nothing made";
    EXPECT_TRUE(harness::SameMode(s.ModeNow(), s.ModeBefore()));
}

TEST_F(ReadOnlyHome, WithASettingsFileReadsItAndLeavesItAlone) {
    Dir.WriteFile("Kelvoran.ini", "dir16=c:\\elsewhere\\in\r\ndir32=c:\\elsewhere\\out\r\n");
    chmod(Dir.Join("Kelvoran.ini").c_str(), 0644);
    Dir.SetTime("Kelvoran.ini", 1000000000);
    const harness::FileState before = Dir.State("Kelvoran.ini");
    LockFolder();
    Session s(AsOrdinaryUser(Program, Dir.Path()));
    StartMenu(s);
    s.Send("1");
    ASSERT_TRUE(s.WaitFor("Нажмите на Enter ....")) << s.ScreenText();
    EXPECT_TRUE(s.WaitFor("Dir16=C:\\ELSEWHERE\\IN\\")) << s.ScreenText();
    EXPECT_TRUE(s.WaitFor("Dir32=C:\\ELSEWHERE\\OUT\\")) << s.ScreenText();
    EXPECT_TRUE(s.WaitFor("DirASCII=" + DosPath(Dir.Path()) + "\\ASCII\\")) << s.ScreenText();
    LeaveFromPrompt(s);
    EXPECT_TRUE(Dir.State("Kelvoran.ini") == before) << "the settings file was touched";
    EXPECT_EQ(Dir.Entries(), (std::vector<std::string>{"Kelvoran.ini", "kelvoran"}));
}

// A settings file the user may not read costs one message line, and the first menu replaces
// it: the message is written before the menu's clear and must reach the screen before it.
TEST_F(ReadOnlyHome, UnreadableSettingsFileMessageGivesWayToTheMenu) {
    Dir.WriteFile("Kelvoran.ini", "dir16=c:\\elsewhere\r\n");
    chmod(Dir.Join("Kelvoran.ini").c_str(), 0);
    LockFolder();
    Session s(AsOrdinaryUser(Program, Dir.Path()));
    StartMenu(s);
    EXPECT_NE(
        s.Output().find("Ошибка в настроечном файле : " + DosPath(Dir.Path()) + "\\Kelvoran.ini\a"),
        std::string::npos);
    EXPECT_EQ(s.Row(1), "") << s.ScreenText();
    EXPECT_EQ(s.Row(MenuTitleRow), MenuText(MenuTitleRow)) << s.ScreenText();
    EXPECT_EQ(s.Row(MenuLastRow), MenuLastLine) << s.ScreenText();
    EXPECT_EQ(s.Cursor(), harness::AtMenu);
    LeaveMenu(s);
}

// --- A full disk ---------------------------------------------------------------------------

// A first start on a full disk ends with the run-time error report and leaves no settings
// file (nor a part of one under another name); the next start, with room, writes all of it.
// The disk is a small tmpfs, mounted in a mount namespace of the test's own.
TEST(Faults, AStartOnAFullDiskLeavesNoSettingsFileForTheNextToWrite) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small disk needs root";
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        GTEST_SKIP() << "no mount namespace of our own here";
    TempFolder dir;
    dir.MakeDirectory("disk");
    const std::string disk = dir.Join("disk");
    const auto programSize = std::filesystem::file_size(harness::KelvoranBinary());
    const std::string size = "size=" + std::to_string(programSize + 256 * 1024);
    if (mount("tmpfs", disk.c_str(), "tmpfs", 0, size.c_str()) != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here";
    struct Unmount {
        std::string Path;
        ~Unmount() { umount2(Path.c_str(), MNT_DETACH); }
    } unmount{disk};
    const std::string program = disk + "/kelvoran";
    std::filesystem::copy_file(harness::KelvoranBinary(), program);
    // Whole pages first, then single bytes into the last one: not a byte is left.
    {
        const int fill = open((disk + "/filler").c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fill, 0);
        const std::vector<char> page(4096, 'f');
        while (write(fill, page.data(), page.size()) > 0) {
        }
        while (write(fill, "f", 1) > 0) {
        }
        close(fill);
    }
    const auto entries = [&] {
        std::vector<std::string> names = dir.Entries("disk");
        names.erase(std::remove(names.begin(), names.end(), "filler"), names.end());
        return names;
    };

    Session full({.Program = program, .Cwd = disk});
    const harness::ExitStatus ended = full.WaitExit();
    ASSERT_TRUE(ended.Ended);
    EXPECT_EQ(ended.Code, 39);
    EXPECT_EQ(full.Row(1), "Runtime error 39") << full.ScreenText();
    EXPECT_EQ(entries(), std::vector<std::string>{"kelvoran"});
    EXPECT_TRUE(harness::SameMode(full.ModeNow(), full.ModeBefore()));

    std::filesystem::remove(disk + "/filler");
    Session room({.Program = program, .Cwd = disk});
    LeaveMenu(room);
    EXPECT_EQ(dir.ReadFile("disk/Kelvoran.ini"),
              harness::WrittenSettingsFile(DosPath(disk) + "\\"));
    std::vector<std::string> expected = harness::DefaultFolders();
    expected.insert(expected.end(), {"Kelvoran.ini", "kelvoran"});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(entries(), expected);
}

}  // namespace
