// KELVORAN.EXE in DOSBox under faults: Ctrl-Break, a full disk, a drive that is not ready.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "harness/settingsfile.h"
#include "tests/dos/dosbox.h"
#include "tests/dos/scenario.h"

namespace dosbox {
namespace {

const char* const PressesBreak = "C:\\TEST\\CTRLBRK.EXE";

// Takes away the right to write a host file or folder while it lives. Root writes whatever the
// mode says, so for root the file is made immutable (chattr +i) where the file system allows;
// Taken() is false when that cannot be done.
class WriteProtected {
public:
    explicit WriteProtected(const std::filesystem::path& path) : path_(path) {
        if (geteuid() != 0) {
            struct stat info;
            taken_ =
                stat(path.c_str(), &info) == 0 && chmod(path.c_str(), info.st_mode & 0555) == 0;
            mode_ = info.st_mode;
        } else {
            taken_ = Chattr("+i");
        }
    }
    ~WriteProtected() {
        if (!taken_) return;
        if (geteuid() != 0)
            chmod(path_.c_str(), mode_);
        else
            Chattr("-i");
    }
    WriteProtected(const WriteProtected&) = delete;
    WriteProtected& operator=(const WriteProtected&) = delete;
    bool Taken() const { return taken_; }

private:
    bool Chattr(const char* change) const {
        const std::string command =
            std::string("chattr ") + change + " '" + path_.string() + "' 2>/dev/null";
        return std::system(command.c_str()) == 0;
    }
    std::filesystem::path path_;
    mode_t mode_ = 0;
    bool taken_ = false;
};

// Ctrl-Break where the program waits for a key: "^C" where the cursor stood, exit status 255,
// no exit banner.
TEST(DosFaults, BreakAtTheMenuAndAtAPrompt) {
    struct Case {
        const char* Name;
        std::vector<std::string> Keys;
        ExpectedScreen Before;  // the screen when the break comes
    };
    const Case cases[] = {
        {"menu", {"Ctrl+Break", "Esc"}, MenuScreen()},
        {"settings prompt", {"1", "Ctrl+Break", "Esc"}, SettingsScreen("C:\\")},
    };
    for (const Case& c : cases) {
        Machine machine("break_at_key");
        machine.InstallProgram();
        RunPlan plan;
        plan.Keys = c.Keys;
        plan.Before = {PressesBreak};
        Outcome outcome = machine.Run(plan);
        ASSERT_TRUE(outcome.Finished) << c.Name;
        EXPECT_EQ(outcome.ExitStatus, 255) << c.Name;
        ExpectedScreen after = c.Before;
        after.Rows.push_back({after.CursorRow, "^C"});
        after.CursorRow += 1;
        after.OthersBlank = false;
        ExpectScreen(outcome.Final, after, std::string("after a break at the ") + c.Name);
        EXPECT_EQ(outcome.Final.Row(6), "") << "no exit banner";
    }
}

// Ctrl-Break while a tool runs goes to the system: the program has handed its vectors back
// for the child. DOSBox lets the tool run on to its end and starts the next; the program's own
// watch never sees the break, and the run goes on to its closing prompt.
TEST(DosFaults, BreakWhileAToolRunsIsTheSystems) {
    Machine machine("break_in_tool");
    machine.InstallProgram();
    machine.InstallTools();
    machine.WriteFile("C:\\V16\\A.PCB", "first");
    machine.WriteFile("C:\\V16\\B.PCB", "second");
    RunPlan plan;
    // The first tool asks for a key (KVKEY) and so meets the marker.
    plan.Keys = {"0", "Ctrl+Break", "Enter", "Esc"};
    plan.Before = {PressesBreak, "set KVKEY=1"};
    Outcome outcome = machine.Run(plan);
    ASSERT_TRUE(outcome.Finished);
    EXPECT_EQ(outcome.ExitStatus, 0);
    EXPECT_EQ(machine.RecordLines("TOOLS.LOG").size(), 4u);
    for (const char* name : {"A.PCB", "B.PCB"})
        EXPECT_TRUE(machine.ReadFile(std::string("C:\\V32\\") + name).has_value()) << name;
    ASSERT_EQ(outcome.AtKeys.size(), 3u);
    EXPECT_EQ(outcome.AtKeys[1].Row(24), "Процесс закончен. Нажмите на Enter ....");
    ExpectScreen(outcome.AtKeys[2], MenuScreen(), "menu after the run");
    ExpectScreen(outcome.Final, ExitBanner(), "exit banner");
}

std::string ScreenText(const Screen& screen) {
    std::string text;
    for (const std::string& row : screen.Rows) text += row + "\n";
    return text;
}

// Dir32 on a drive that is not there, or on a floppy that may not be written: the tool's
// output fails with a status, nothing asks "Abort, Retry, Fail", and the run goes on to its
// end. DOSBox answers these with a status of its own and never raises the critical error
// (INT 24h) at all, so the program's "fail" answer to one is not reached here.
TEST(DosFaults, ADriveThatIsNotThereOrWriteProtectedOnlyFailsTheTool) {
    struct Case {
        const char* Name;
        bool Floppy;
    };
    for (const Case& c : {Case{"no drive A:", false}, Case{"write-protected floppy", true}}) {
        Machine machine("drive_fault");
        machine.InstallProgram();
        machine.InstallTools();
        machine.WriteFile("C:\\V16\\A.PCB", "design");
        machine.WriteFile("C:\\KELVORAN.INI", "Dir32=A:\\\r\n");
        machine.MakeDirectory("C:\\FLOPPY");
        WriteProtected locked(machine.HostPath("C:\\FLOPPY"));
        if (c.Floppy && !locked.Taken()) GTEST_SKIP() << "cannot write-protect a folder here";
        RunPlan plan;
        plan.Keys = {"0", "Enter", "Esc"};
        if (c.Floppy)
            plan.Mounts = {"mount a \"" + machine.HostPath("C:\\FLOPPY").string() + "\" -t floppy"};
        const Outcome outcome = machine.Run(plan);
        ASSERT_TRUE(outcome.Finished) << c.Name;
        EXPECT_EQ(outcome.ExitStatus, 0) << c.Name;
        EXPECT_EQ(machine.RecordLines("TOOLS.LOG").size(), 2u) << c.Name;
        ASSERT_EQ(outcome.AtKeys.size(), 3u) << c.Name;
        const std::string end = ScreenText(outcome.AtKeys[1]);
        EXPECT_NE(end.find("\nPDIFIN.EXE: nothing converted\n"), std::string::npos) << end;
        EXPECT_NE(end.find("\nПроцесс закончен. Нажмите на Enter ....\n"), std::string::npos)
            << end;
        for (const Screen& screen : outcome.AtKeys)
            EXPECT_EQ(ScreenText(screen).find("Abort"), std::string::npos) << ScreenText(screen);
        ExpectScreen(outcome.AtKeys[2], MenuScreen(), std::string(c.Name) + ": menu after the run");
        EXPECT_TRUE(std::filesystem::is_empty(machine.HostPath("C:\\FLOPPY"))) << c.Name;
    }
}

// A critical error in one of the program's own DOS calls: its handler answers "fail", so the
// call fails with a status, no "Abort, Retry, Fail" prompt appears and the program goes on.
// CRITERR.EXE raises one at every "make directory" on A:, here Dir32 = A:\V32\ at start-up.
TEST(DosFaults, ACriticalErrorIsAnsweredFailWithoutAPrompt) {
    Machine machine("critical_error");
    machine.InstallProgram();
    machine.WriteFile("C:\\KELVORAN.INI", "Dir32=A:\\V32\\\r\n");
    RunPlan plan;
    plan.Keys = {"1", "Enter", "Esc"};
    plan.Before = {"C:\\TEST\\CRITERR.EXE"};
    const Outcome outcome = machine.Run(plan);
    ASSERT_TRUE(outcome.Finished);
    EXPECT_EQ(outcome.ExitStatus, 0);
    EXPECT_EQ(machine.RecordLines("CRITERR.LOG"), std::vector<std::string>{"3 program"});
    ASSERT_EQ(outcome.AtKeys.size(), 3u);
    ExpectScreen(outcome.AtKeys[0], MenuScreen(), "menu after the critical error");
    ExpectScreen(outcome.AtKeys[1], SettingsScreen("C:\\", {{"Dir32", "A:\\V32\\"}}), "settings");
    ExpectScreen(outcome.Final, ExitBanner(), "exit banner");
}

// A tool file that may not be written counts as missing: it is probed for reading and writing.
TEST(DosFaults, AReadOnlyToolFileCountsAsMissing) {
    Machine machine("read_only_tool");
    machine.InstallProgram();
    machine.InstallTools();
    machine.WriteFile("C:\\V16\\A.PCB", "design");
    WriteProtected locked(machine.HostPath("C:\\PDIFOUT.EXE"));
    if (!locked.Taken()) GTEST_SKIP() << "cannot write-protect a file here";
    RunPlan plan;
    plan.Keys = {"0", "Enter", "Esc"};
    const Outcome outcome = machine.Run(plan);
    ASSERT_TRUE(outcome.Finished);
    EXPECT_EQ(outcome.ExitStatus, 0);
    ASSERT_GE(outcome.AtKeys.size(), 2u);
    ExpectScreen(
        outcome.AtKeys[1],
        MenuWithReport("Error:  Не найдена программа : C:\\PDIFOUT.EXE (из PCAD версии 4.5)"),
        "read-only PDIFOUT.EXE");
    EXPECT_TRUE(machine.RecordLines("TOOLS.LOG").empty()) << "no tool may run";
}

std::vector<std::string> Entries(const Machine& machine, const std::string& dosPath) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(machine.HostPath(dosPath)))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The settings file is written under a name DOS makes up (INT 21h 5Ah) and renamed (56h) once
// whole; when the rename fails, here because a folder has the name, the file goes (41h) before
// the report. DOSBox cannot make a disk full: "mount -freesize" only changes what DOS reports,
// a full FAT image takes writes it has no room for, and a full host disk takes them into a
// buffer and loses them. The scripted platform and the POSIX host show a full disk instead.
TEST(DosFaults, TheSettingsFileComesWholeOrNotAtAll) {
    struct Case {
        const char* Name;
        bool FolderInTheWay;
        int ExitStatus;
    };
    const Case cases[] = {
        {"first start", false, 0},
        {"a folder named KELVORAN.INI", true, 5},
    };
    for (const Case& c : cases) {
        Machine machine("whole_or_not");
        machine.InstallProgram();
        if (c.FolderInTheWay) machine.MakeDirectory("C:\\KELVORAN.INI");
        RunPlan plan;
        plan.Keys = {"Esc"};
        const Outcome outcome = machine.Run(plan);
        ASSERT_TRUE(outcome.Finished) << c.Name;
        EXPECT_EQ(outcome.ExitStatus, c.ExitStatus) << c.Name;
        // The settings' folders are made only after the file.
        std::vector<std::string> left = {"KELVORAN.EXE", "KELVORAN.INI", "TEST"};
        if (!c.FolderInTheWay) {
            for (const std::string& folder : harness::DefaultFolders()) left.push_back(folder);
            std::sort(left.begin(), left.end());
        }
        EXPECT_EQ(Entries(machine, "C:\\"), left) << c.Name << ": nothing else is left";
        if (c.FolderInTheWay) {
            EXPECT_EQ(outcome.Final.Row(1), "Runtime error 5") << c.Name;
            EXPECT_TRUE(machine.IsDirectory("C:\\KELVORAN.INI")) << c.Name;
        } else {
            EXPECT_EQ(machine.ReadFile("C:\\KELVORAN.INI"), harness::WrittenSettingsFile("C:\\"));
        }
    }
}

}  // namespace
}  // namespace dosbox
