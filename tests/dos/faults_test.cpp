// KELVORAN.EXE in DOSBox under faults: Ctrl-Break, a full disk, a drive that is not ready.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/dos/dosbox.h"
#include "tests/dos/scenario.h"

namespace dosbox {
namespace {

const char* const PressesBreak = "C:\\TEST\\CTRLBRK.EXE";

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
        {"settings prompt",
         {"1", "Ctrl+Break", "Esc"},
         SettingsScreen("C:\\V16\\", "C:\\V32\\", "C:\\ASCII\\")},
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

}  // namespace
}  // namespace dosbox
