// The interpreter the program runs itself: with COMSPEC naming the kelvoran-cmd built with it,
// the program runs the interpreter's code in a child of its own instead of starting the file;
// any other COMSPEC, another build's kelvoran-cmd too, is started as it stands.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include <algorithm>
#include <string>
#include <vector>

#include "conversion_rig.h"
#include "harness/menu.h"
#include "harness/processes.h"
#include "harness/session.h"

namespace {

using conversion::Rig;
using harness::DoneLine;
using harness::LeaveFromPrompt;

// Each tool a shell script that first runs `lines`, then does the stand-in's work.
void ToolsFirstRun(Rig& rig, const std::string& lines) {
    for (const char* tool : {"PDIFOUT.EXE", "PDIFIN.EXE"}) {
        rig.Dir.CopyProgram(KELVORAN_SOURCE_DIR "/demo/standin-tool", std::string("real-") + tool);
        rig.Dir.WriteFile(tool,
                          "#!/bin/sh\n" + lines +
                              "\nexec \"$(dirname \"$0\")/real-$(basename \"$0\")\" \"$@\"\n",
                          true);
    }
}

// Each tool call notes the program image of the process that started it, whether it got a
// socket (the lifeline, or the program's end of it) or any KELVORAN_ variable, then does the
// stand-in's work.
void WatchingTools(Rig& rig) {
    ToolsFirstRun(rig,
                  "parent=$(readlink /proc/$PPID/exe)\n"
                  "sockets=$(ls -l /proc/$$/fd | grep -c socket:)\n"
                  "handed=$(env | grep -c '^KELVORAN_\\(DRIVE_NAMES\\|LIFELINE\\)=')\n"
                  "printf '%s\\t%s\\t%s\\n' \"$parent\" \"$sockets\" \"$handed\" >>\"" +
                      rig.Dir.Join("WHO.LOG") + "\"");
    for (const char* name : {"BOARD1.PCB", "Long board name.pcb"})
        rig.Dir.WriteFile(std::string("V16/") + name, name);
}

// A copy of kelvoran-cmd that another build made: its mark names another identity.
std::string OtherBuild(Rig& rig) {
    std::string bytes = rig.Dir.ReadFile("kelvoran-cmd");
    const std::string mark = "kelvoran-cmd build ";
    const size_t at = bytes.find(mark);
    EXPECT_NE(at, std::string::npos) << "kelvoran-cmd bears no mark of its build";
    if (at != std::string::npos) {
        char& digit = bytes[at + mark.size()];
        digit = digit == '0' ? '1' : '0';
    }
    rig.Dir.WriteFile("other-cmd", bytes, true);
    return rig.Dir.Join("other-cmd");
}

TEST(OwnInterpreter, RunsInTheProgramOnlyForItsOwnBuild) {
    struct Case {
        const char* Name;
        const char* Comspec;  // the file COMSPEC names in the rig
        bool Own;             // the tools are started by the program's own image
    };
    const Case cases[] = {
        {"this build's kelvoran-cmd", "kelvoran-cmd", true},
        {"another build's kelvoran-cmd", "other-cmd", false},
        {"a script in front of kelvoran-cmd", "record-cmd", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Rig rig;
        WatchingTools(rig);
        const std::string other = OtherBuild(rig);
        auto env = rig.Env();
        env["COMSPEC"] = rig.Dir.Join(c.Comspec);
        auto s = rig.Convert(env);
        ASSERT_TRUE(s->WaitFor(DoneLine)) << s->ScreenText();
        LeaveFromPrompt(*s);

        const auto who = conversion::Records(rig.Dir, "WHO.LOG");
        ASSERT_EQ(who.size(), 4u);
        const std::string starter =
            c.Own
                ? rig.Program
                : rig.Dir.Join(c.Comspec == std::string("record-cmd") ? "kelvoran-cmd" : c.Comspec);
        for (const auto& call : who) {
            ASSERT_EQ(call.size(), 3u);
            EXPECT_EQ(call[0], starter);
            EXPECT_EQ(call[1], "0") << "a tool got a socket";
            EXPECT_EQ(call[2], "0") << "a tool got what the program hands the interpreter";
        }
        // Whoever runs the command, the tools get the same calls and the files come out alike.
        const auto calls = rig.ToolCalls();
        ASSERT_EQ(calls.size(), 4u);
        for (const char* name : {"BOARD1.PCB", "Long board name.pcb"}) {
            EXPECT_NE(rig.Dir.ReadFile(std::string("V32/") + name).find(name), std::string::npos)
                << name;
            EXPECT_NE(rig.Dir.ReadFile(std::string("ASCII/") + name).find(name), std::string::npos)
                << name;
        }
        // No interpreter, tool or keeper of the run outlives the program.
        EXPECT_TRUE(harness::ProcessesNaming(rig.Dir.Path()).empty());
    }
}

// The program's interpreter child serves a run and then goes: at the final prompt, a moment
// after the last tool, nothing of the run runs but the program.
TEST(OwnInterpreter, NothingOfTheRunStaysAtTheFinalPrompt) {
    Rig rig;
    for (const char* name : {"BOARD1.PCB", "BOARD2.PCB"})
        rig.Dir.WriteFile(std::string("V16/") + name, name);
    auto env = rig.Env();
    env["COMSPEC"] = rig.Dir.Join("kelvoran-cmd");
    auto s = rig.Convert(env);
    ASSERT_TRUE(s->WaitFor(DoneLine)) << s->ScreenText();
    const auto others = [&] {
        std::vector<pid_t> running = harness::ProcessesNaming(rig.Dir.Path());
        running.erase(std::remove(running.begin(), running.end(), s->Pid()), running.end());
        return running;
    };
    // It ends half a second after its last command; a loaded machine may take longer.
    for (int waited = 0; waited < 100 && !others().empty(); ++waited) usleep(50000);
    EXPECT_TRUE(others().empty()) << others().size() << " processes of the run left";
    LeaveFromPrompt(*s);
    EXPECT_EQ(rig.ToolCalls().size(), 4u);
}

// The run's processes share one processor, so that each hand-over wakes its taker where the
// sender waits; the tools they start get back every processor the program could use, and the
// program has them again once the run is over.
TEST(OwnInterpreter, EveryToolAndTheProgramAfterTheRunGetEveryProcessor) {
    const auto allowed = [](const std::string& pid) {
        std::FILE* status = std::fopen(("/proc/" + pid + "/status").c_str(), "r");
        std::string list;
        char line[512];
        while (status != nullptr && std::fgets(line, sizeof line, status) != nullptr)
            if (std::string(line).rfind("Cpus_allowed_list:", 0) == 0) list = line + 18;
        if (status != nullptr) std::fclose(status);
        list.erase(0, list.find_first_not_of(" \t"));
        list.erase(list.find_last_not_of(" \t\n") + 1);
        return list;
    };
    const std::string mine = allowed("self");
    if (mine.find_first_of("-,") == std::string::npos) GTEST_SKIP() << "one processor: " << mine;
    Rig rig;
    ToolsFirstRun(rig, "sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/$$/status >>\"" +
                           rig.Dir.Join("CPUS.LOG") + "\"");
    for (const char* name : {"BOARD1.PCB", "BOARD2.PCB"})
        rig.Dir.WriteFile(std::string("V16/") + name, name);
    auto env = rig.Env();
    env["COMSPEC"] = rig.Dir.Join("kelvoran-cmd");
    auto s = rig.Convert(env);
    ASSERT_TRUE(s->WaitFor(DoneLine)) << s->ScreenText();
    // The child ends half a second after its last command; a loaded machine may take longer.
    const std::string program = std::to_string(s->Pid());
    for (int waited = 0; waited < 100 && allowed(program) != mine; ++waited) usleep(50000);
    EXPECT_EQ(allowed(program), mine);
    LeaveFromPrompt(*s);
    const auto tools = conversion::Records(rig.Dir, "CPUS.LOG");
    ASSERT_EQ(tools.size(), 4u);
    for (const auto& tool : tools) EXPECT_EQ(tool, std::vector<std::string>{mine});
}

// One child runs every command of a run, so what a command opens it closes: the descriptors
// the child holds when a tool starts are as many for the last file as for the first.
TEST(OwnInterpreter, TheChildHoldsNoMoreForEveryCommand) {
    Rig rig;
    ToolsFirstRun(rig, "ls /proc/$PPID/fd | wc -l >>\"" + rig.Dir.Join("FDS.LOG") + "\"");
    for (int i = 1; i <= 8; ++i)
        rig.Dir.WriteFile("V16/BOARD" + std::to_string(i) + ".PCB", "board");
    auto env = rig.Env();
    env["COMSPEC"] = rig.Dir.Join("kelvoran-cmd");
    auto s = rig.Convert(env);
    ASSERT_TRUE(s->WaitFor(DoneLine)) << s->ScreenText();
    LeaveFromPrompt(*s);
    const auto counts = conversion::Records(rig.Dir, "FDS.LOG");
    ASSERT_EQ(counts.size(), 16u);
    // The first command of each tool may find what the child set up once; from then on, none.
    for (size_t i = 2; i < counts.size(); ++i) EXPECT_EQ(counts[i], counts[i % 2]) << i;
    EXPECT_EQ(rig.Dir.Entries("V32").size(), 8u);
}

// The program's interpreter child killed outright while a host tool writes an output over an
// old file: the run goes on in a fresh child, the old file stays whole, and nothing the killed
// one was writing stays beside it in the user's folder.
TEST(OwnInterpreter, AKilledChildLeavesNothingBesideTheOutputItWrote) {
    Rig rig;
    const std::string hold = rig.Dir.Join("HOLD");
    const std::string held = rig.Dir.Join("HELD");
    for (const char* tool : {"PDIFOUT.EXE", "PDIFIN.EXE"})
        rig.Dir.WriteFile(tool,
                          "#!/bin/sh\nhead -c 3 \"$1\" >\"$2\"\nif [ -e \"" + hold +
                              "\" ]; then\n  : >\"" + held + "\"\n  while [ -e \"" + hold +
                              "\" ]; do sleep 0.05; done\nfi\ncat \"$1\" >\"$2\"\n",
                          true);
    rig.Dir.WriteFile("V16/A.PCB", "design A\r\n");
    rig.Dir.MakeDirectory("ASCII");
    rig.Dir.WriteFile("ASCII/A.PCB", "old A\r\n");
    rig.Dir.WriteFile("HOLD", "");
    auto env = rig.Env();
    env["COMSPEC"] = rig.Dir.Join("kelvoran-cmd");
    auto s = rig.Convert(env);
    ASSERT_TRUE(s->WaitUntil([&] { return rig.Dir.Exists("HELD"); })) << s->ScreenText();
    // The tool's parent is the child, a kelvoran that the program started.
    pid_t child = 0;
    for (const harness::Process& process : harness::Processes())
        if (process.CommandLine.find(rig.Dir.Join("PDIFOUT.EXE")) != std::string::npos &&
            process.Name != "kelvoran")
            child = process.Parent;
    ASSERT_GT(child, 1);
    ASSERT_NE(child, s->Pid());
    kill(child, SIGKILL);
    std::remove(hold.c_str());
    ASSERT_TRUE(s->WaitFor(DoneLine)) << s->ScreenText();
    EXPECT_EQ(rig.Dir.ReadFile("ASCII/A.PCB"), "old A\r\n");
    EXPECT_EQ(rig.Dir.Entries("ASCII"), std::vector<std::string>{"A.PCB"});
    EXPECT_EQ(rig.Dir.ReadFile("V32/A.PCB"), "old A\r\n");
    LeaveFromPrompt(*s);
    EXPECT_EQ(s->WaitExit().Code, 0);
}

}  // namespace
