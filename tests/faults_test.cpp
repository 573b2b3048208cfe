// The program under faults from outside: signals, and a terminal that goes away.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "harness/menu.h"
#include "harness/processes.h"
#include "harness/session.h"

namespace {

using harness::ChildNamed;
using harness::GroupEnds;
using harness::Session;
using harness::StartMenu;
using harness::TempFolder;

constexpr const char* ToolStarted = "slow tool started";

// A folder with the program, kelvoran-cmd as the interpreter, tools that note their pid and
// then take a minute, and a settings file of its own (dated in the past, so that a rewrite
// would show in its time stamp too).
struct SlowRig {
    TempFolder Dir;
    std::string Program = Dir.CopyProgram();
    std::string Settings = "Dir16=V16\r\nDir32=V32\r\nDirASCII=ASCII\r\n";

    SlowRig() {
        Dir.CopyProgram(KELVORAN_CMD_BINARY, "kelvoran-cmd");
        const std::string tool = "#!/bin/sh\necho $$ >>\"" + Dir.Join("PIDS") + "\"\necho " +
                                 ToolStarted + "\nsleep 60\ncp \"$1\" \"$2\"\n";
        Dir.WriteFile("PDIFOUT.EXE", tool, true);
        Dir.WriteFile("PDIFIN.EXE", tool, true);
        Dir.MakeDirectory("V16");
        Dir.WriteFile("V16/BOARD1.PCB", "board\n");
        Dir.WriteFile("Kelvoran.ini", Settings);
        Dir.SetTime("Kelvoran.ini", 1000000000);
    }

    std::map<std::string, std::string> Env() const {
        return {{"COMSPEC", Dir.Join("kelvoran-cmd")}};
    }

    std::vector<pid_t> ToolPids() const {
        std::vector<pid_t> pids;
        std::istringstream in(Dir.ReadFile("PIDS"));
        for (pid_t pid; in >> pid;) pids.push_back(pid);
        return pids;
    }
};

// A shell with job control in front of the program, as the user's own shell stands: the
// program runs as a job of its own (its own process group, in the terminal's foreground),
// and the shell, not the program, leads the session and outlives it. What signals reach the
// program's children is then up to the program, not to the end of the session.
const char* const JobShell[] = {"/bin/sh", "-c",
                                "set -m; \"$0\"; echo \"ended with $?\"; exec sleep 60"};

enum class Moment { Menu, Run };
enum class Fault { Terminate, HangUpSignal, TerminalCloses, Kill };

struct FaultCase {
    const char* Name;
    Moment When;
    Fault What;
};

class Faults : public testing::TestWithParam<FaultCase> {};

TEST_P(Faults, EndTheProgramCleanly) {
    const FaultCase& c = GetParam();
    SlowRig rig;
    const harness::FileState before = rig.Dir.State("Kelvoran.ini");
    harness::Options options{.Program = JobShell[0], .Cwd = rig.Dir.Path(), .Env = rig.Env()};
    options.Args = {JobShell[1], JobShell[2], rig.Program};
    Session s(options);
    StartMenu(s);
    const pid_t group = ChildNamed(s.Pid(), "kelvoran");
    ASSERT_GT(group, 0);
    if (c.When == Moment::Run) {
        s.Send("0");
        ASSERT_TRUE(s.WaitFor(ToolStarted)) << s.ScreenText();
    }
    if (c.What == Fault::TerminalCloses) {
        // As a terminal emulator does when its window goes.
        s.HangUp();
        EXPECT_TRUE(s.WaitExit().Ended) << "the shell outlived its terminal";
        EXPECT_TRUE(GroupEnds(group)) << "the program or a child outlived the terminal";
    } else if (c.What == Fault::Kill) {
        // Nothing of the program's runs then: what it started must see it gone by itself.
        kill(group, SIGKILL);
        EXPECT_TRUE(s.WaitFor("ended with 137")) << s.ScreenText();
        // Within a second as a rule; a loaded machine may take a little longer to schedule it.
        for (int waited = 0; waited < 200; ++waited) {
            bool any = !harness::ProcessesNaming(rig.Dir.Path()).empty();
            for (pid_t tool : rig.ToolPids()) any = any || harness::Alive(tool);
            if (!any) break;
            usleep(10000);
        }
        EXPECT_TRUE(harness::ProcessesNaming(rig.Dir.Path()).empty())
            << "kelvoran-cmd or a tool outlived the program";
    } else {
        const int signal = c.What == Fault::Terminate ? SIGTERM : SIGHUP;
        kill(group, signal);
        // The way the signal asks: the shell sees the program killed by it.
        EXPECT_TRUE(s.WaitFor("ended with " + std::to_string(128 + signal))) << s.ScreenText();
        EXPECT_TRUE(harness::SameMode(s.ModeNow(), s.ModeBefore())) << "terminal mode restored";
        EXPECT_TRUE(GroupEnds(group)) << "a child outlived the program";
    }
    for (pid_t tool : rig.ToolPids()) EXPECT_FALSE(harness::Alive(tool)) << "tool " << tool;
    if (c.When == Moment::Run) {
        EXPECT_EQ(rig.ToolPids().size(), 1u);
    }
    EXPECT_TRUE(rig.Dir.State("Kelvoran.ini") == before) << "the settings file was touched";
    EXPECT_FALSE(rig.Dir.Exists("ASCII/BOARD1.PCB")) << "the tool ran on after the program";
}

INSTANTIATE_TEST_SUITE_P(
    Faults, Faults,
    testing::Values(FaultCase{"TerminateAtTheMenu", Moment::Menu, Fault::Terminate},
                    FaultCase{"HangUpAtTheMenu", Moment::Menu, Fault::HangUpSignal},
                    FaultCase{"TerminalClosesAtTheMenu", Moment::Menu, Fault::TerminalCloses},
                    FaultCase{"TerminateDuringARun", Moment::Run, Fault::Terminate},
                    FaultCase{"HangUpDuringARun", Moment::Run, Fault::HangUpSignal},
                    FaultCase{"TerminalClosesDuringARun", Moment::Run, Fault::TerminalCloses},
                    FaultCase{"KilledDuringARun", Moment::Run, Fault::Kill}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
