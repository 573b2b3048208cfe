// While a tool runs, KELVORAN.EXE keeps only its PSP, its environment and its resident part; the
// rest of its image waits in XMS, in EMS or in a file in the folder TEMP names, and comes back
// when the tool ends. These tests run it in DOSBox with each of those stores, and with none.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/dos/dosbox.h"
#include "tests/dos/scenario.h"

namespace dosbox {
namespace {

// A tool started by the program finds at most this much less memory than from the bare prompt.
constexpr long SetAsideCostAtMost = 3 * 1024;

// What the program holds while a tool runs, beside the part of its image that stays: its PSP,
// and, within this margin, its copy of the environment (128 to 144 bytes in these machines)
// and the headers of its two memory blocks (32 bytes), with room for a longer environment.
constexpr long PspBytes = 256;
constexpr long EnvironmentMargin = 512;

// The program's memory as the resident check measured it on the last link (KELVORAN.EXE.memory
// beside it, one "name bytes" line each): "resident" stays while a tool runs, "image" is what
// the program holds once start-up has given its start-up-only code away.
long ProgramFigure(const std::string& name) {
    std::ifstream in(DOS_PROGRAM_MEMORY);
    std::string key;
    long bytes = 0;
    while (in >> key >> bytes)
        if (key == name) return bytes;
    ADD_FAILURE() << "no figure " << name << " in " << DOS_PROGRAM_MEMORY;
    return 0;
}

// The least a tool may find when the program keeps that much of its image while it runs.
long FloorKeeping(long bare, const std::string& figure) {
    return bare - PspBytes - ProgramFigure(figure) - EnvironmentMargin;
}

// The bare prompt's run of the first tool, through COMMAND.COM as the program starts it.
const char* const BareRun = "Z:\\COMMAND.COM /C C:\\PDIFOUT.EXE C:\\V16\\A.PCB C:\\BARE.PCB";

struct Store {
    std::string Name;
    std::vector<std::string> DosSettings;
    std::string Temp;  // TEMP's value, "" for none
};

void PrintTo(const Store& store, std::ostream* out) { *out << store.Name; }

// Where the image goes, in the program's order of preference: each store is taken only when the
// ones before it are switched off.
const std::vector<Store>& SetAsideStores() {
    static const std::vector<Store> stores = {
        {"XMS", {}, ""},
        {"EMS", {"xms=false"}, ""},
        {"SwapFile", {"xms=false", "ems=false"}, "C:\\SWAP"},
    };
    return stores;
}

// No XMS, no EMS, and TEMP names a folder that does not exist.
const Store NoRoom = {"NoRoom", {"xms=false", "ems=false"}, "C:\\NOWHERE"};

Machine Prepared(const std::string& name, const Store& store, RunPlan& plan) {
    Machine machine("swap_" + name + "_" + store.Name);
    machine.InstallProgram();
    machine.MakeDirectory("C:\\SWAP");
    plan.DosSettings = store.DosSettings;
    if (!store.Temp.empty()) plan.Before.push_back("set TEMP=" + store.Temp);
    return machine;
}

// Both stand-in tools and two files in V16, converted once; the fault is the stand-in's
// variable to set ("" for none).
Machine TwoFilesConverted(const std::string& name, const Store& store, const std::string& fault,
                          RunPlan& plan) {
    Machine machine = Prepared(name, store, plan);
    machine.InstallTools();
    machine.WriteFile("C:\\V16\\A.PCB", "design");
    machine.WriteFile("C:\\V16\\B.PCB", "design");
    plan.Keys = {"0", "Enter", "Esc"};
    if (!fault.empty()) plan.Before.push_back("set " + fault + "=1");
    return machine;
}

// The files left in the swap folder.
std::vector<std::string> SwapFolderFiles(const Machine& machine) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(machine.HostPath("C:\\SWAP"))) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

long LoadBytes(const std::string& memoryLine) {
    return std::stol(memoryLine.substr(memoryLine.find(' ') + 1));
}

// Converts one file with the stand-in tools, the first of them run from the bare prompt
// before: the bytes DOS gave the stand-in there, and as each of the program's two tools.
struct Loads {
    long Bare = 0;
    std::vector<long> AsTool;
};

Loads MeasureLoads(const Store& store) {
    RunPlan plan;
    Machine machine = Prepared("memory", store, plan);
    machine.InstallTools();
    machine.WriteFile("C:\\V16\\A.PCB", "design");
    plan.Keys = {"0", "Enter", "Esc"};
    plan.Snapshots = false;  // the resident key tool would take memory of its own
    plan.Before.push_back(BareRun);
    Outcome outcome = machine.Run(plan);
    EXPECT_TRUE(outcome.Finished);
    EXPECT_EQ(outcome.ExitStatus, 0);
    EXPECT_EQ(machine.ReadFile("C:\\V32\\A.PCB"), "design");
    EXPECT_TRUE(SwapFolderFiles(machine).empty());
    Loads loads;
    std::vector<std::string> memory = machine.RecordLines("MEM.LOG");
    EXPECT_EQ(memory.size(), 3u);
    if (memory.size() != 3) return loads;
    loads.Bare = LoadBytes(memory[0]);
    for (size_t i = 1; i < memory.size(); ++i) {
        loads.AsTool.push_back(LoadBytes(memory[i]));
        std::printf("%s: bare prompt %ld bytes, as the tool %s\n", store.Name.c_str(), loads.Bare,
                    memory[i].c_str());
    }
    return loads;
}

class SetAside : public testing::TestWithParam<Store> {};

// The project's stand-in measures the bytes DOS gave it, from the bare prompt and as the tool.
TEST_P(SetAside, ToolFindsNearlyWhatTheBarePromptGives) {
    Loads loads = MeasureLoads(GetParam());
    for (long load : loads.AsTool) {
        EXPECT_GE(load, loads.Bare - SetAsideCostAtMost);
        EXPECT_GE(load, FloorKeeping(loads.Bare, "resident"));
    }
}

// The figure a user sees: DOSBox's own MEM.COM, copied in as both tools.
TEST_P(SetAside, MemComAsTheToolFindsNearlyWhatTheBarePromptGives) {
    RunPlan plan;
    Machine machine = Prepared("memcom", GetParam(), plan);
    machine.WriteFile("C:\\V16\\A.PCB", "design");
    plan.Keys = {"0", "Enter", "Esc"};
    plan.Snapshots = false;
    plan.Before.push_back("copy Z:\\MEM.COM C:\\PDIFOUT.EXE >NUL");
    plan.Before.push_back("copy Z:\\MEM.COM C:\\PDIFIN.EXE >NUL");
    plan.Before.push_back("Z:\\COMMAND.COM /C C:\\PDIFOUT.EXE >C:\\TEST\\BARE.TXT");
    plan.Command = "C:\\KELVORAN.EXE >C:\\TEST\\OUT.TXT";
    Outcome outcome = machine.Run(plan);
    ASSERT_TRUE(outcome.Finished);
    auto kilobytes = [&](const std::string& record) {
        std::vector<long> found;
        for (const std::string& line : machine.RecordLines(record)) {
            if (line.find("Kb free conventional memory") != std::string::npos) {
                found.push_back(std::stol(line));
            }
        }
        return found;
    };
    std::vector<long> bare = kilobytes("BARE.TXT");
    std::vector<long> tools = kilobytes("OUT.TXT");
    ASSERT_EQ(bare.size(), 1u);
    ASSERT_EQ(tools.size(), 2u);
    for (long tool : tools) {
        EXPECT_GE(tool, bare[0] - 3);
        std::printf("%s: MEM.COM from the bare prompt %ld KB, as the tool %ld KB\n",
                    GetParam().Name.c_str(), bare[0], tool);
    }
}

// Several files, and a second conversion after the first: the search over V16 goes on across
// the tools, the screens and the files are those of a program that never left memory.
TEST_P(SetAside, ConversionsGoOnAcrossTheTools) {
    RunPlan plan;
    Machine machine = Prepared("conversion", GetParam(), plan);
    machine.InstallTools();
    const std::vector<std::string> names = {"A.PCB", "B.SCH", "C.PCB", "D", "E.PCB"};
    for (const std::string& name : names) machine.WriteFile("C:\\V16\\" + name, "design " + name);
    plan.Keys = {"0", "Enter", "1", "Enter", "0", "Enter", "Esc"};
    Outcome outcome = machine.Run(plan);
    ASSERT_TRUE(outcome.Finished);
    EXPECT_EQ(outcome.ExitStatus, 0);

    std::vector<std::string> log = machine.RecordLines("TOOLS.LOG");
    ASSERT_EQ(log.size(), 4 * names.size());
    std::vector<std::string> order;
    for (size_t i = 0; i < 2 * names.size(); i += 2) {
        order.push_back(log[i].substr(log[i].rfind('\\') + 1));
    }
    std::vector<std::string> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, names);
    for (size_t run = 0; run < 2; ++run) {
        for (size_t file = 0; file < names.size(); ++file) {
            const std::string& name = order[file];
            size_t at = 2 * (run * names.size() + file);
            EXPECT_EQ(log[at], "PDIFOUT.EXE C:\\V16\\" + name + " C:\\ASCII\\" + name);
            EXPECT_EQ(log[at + 1], "PDIFIN.EXE C:\\ASCII\\" + name + " C:\\V32\\" + name);
        }
    }
    for (const std::string& name : names) {
        EXPECT_EQ(machine.ReadFile("C:\\V32\\" + name), "design " + name) << name;
    }

    ASSERT_EQ(outcome.AtKeys.size(), plan.Keys.size());
    for (size_t end : {1u, 5u}) {
        const Screen& screen = outcome.AtKeys[end];
        EXPECT_EQ(screen.Row(24), "Процесс закончен. Нажмите на Enter ....");
        EXPECT_EQ(screen.Row(21), "---------------");
        EXPECT_EQ(screen.Row(19), "PDIFIN.EXE: done");
        EXPECT_EQ(screen.Row(15), "   Конвертация 16-разряд. ->  ASCII :");
        EXPECT_EQ(screen.Row(14), "   5. ФАЙЛ : C:\\V16\\" + order.back());
    }
    ExpectScreen(outcome.AtKeys[2], MenuScreen(), "menu after the first conversion");
    ExpectScreen(outcome.AtKeys[3], SettingsScreen("C:\\"), "settings after the first conversion");
    ExpectScreen(outcome.AtKeys[6], MenuScreen(), "menu after the second conversion");
    ExpectScreen(outcome.Final, ExitBanner(), "exit banner");
    EXPECT_TRUE(SwapFolderFiles(machine).empty());
}

// Ctrl-Break while a tool runs goes to the system, as with the whole program resident: the tool
// (which asks for a key, KVKEY, and so meets CTRLBRK.EXE's marker) runs on, and the program,
// brought back, goes on to the next file and its closing prompt.
TEST_P(SetAside, BreakWhileAToolRunsLeavesTheRunGoingOn) {
    RunPlan plan;
    Machine machine = Prepared("break", GetParam(), plan);
    machine.InstallTools();
    machine.WriteFile("C:\\V16\\A.PCB", "first");
    machine.WriteFile("C:\\V16\\B.PCB", "second");
    plan.Keys = {"0", "Ctrl+Break", "Enter", "Esc"};
    plan.Before.push_back("C:\\TEST\\CTRLBRK.EXE");
    plan.Before.push_back("set KVKEY=1");
    Outcome outcome = machine.Run(plan);
    ASSERT_TRUE(outcome.Finished);
    EXPECT_EQ(outcome.ExitStatus, 0);
    EXPECT_EQ(machine.RecordLines("TOOLS.LOG").size(), 4u);
    EXPECT_EQ(machine.ReadFile("C:\\V32\\A.PCB"), "first");
    EXPECT_EQ(machine.ReadFile("C:\\V32\\B.PCB"), "second");
    ASSERT_EQ(outcome.AtKeys.size(), 3u);
    EXPECT_EQ(outcome.AtKeys[1].Row(24), "Процесс закончен. Нажмите на Enter ....");
    ExpectScreen(outcome.AtKeys[2], MenuScreen(), "menu after the run");
    ExpectScreen(outcome.Final, ExitBanner(), "exit banner");
    EXPECT_TRUE(SwapFolderFiles(machine).empty());
}

INSTANTIATE_TEST_SUITE_P(Stores, SetAside, testing::ValuesIn(SetAsideStores()),
                         [](const testing::TestParamInfo<Store>& info) { return info.param.Name; });

// The XMS block or EMS pages the program holds for its image go back to the driver when it
// ends, after a conversion as after an image that could not come back.
TEST(SetAsideKept, StoreGoesBackAtTheEnd) {
    struct Case {
        std::string Name;
        Store Where;
        std::string MemLine;  // MEM.COM's line for that memory
        std::string Fault;    // the stand-in's variable, "" for none
    };
    const Case cases[] = {
        {"XmsConversion", SetAsideStores()[0], "free extended memory", ""},
        {"XmsMemoryTaken", SetAsideStores()[0], "free extended memory", "KVSTAY"},
        {"EmsConversion", SetAsideStores()[1], "free expanded memory", ""},
        {"EmsMemoryTaken", SetAsideStores()[1], "free expanded memory", "KVSTAY"},
    };
    for (const Case& c : cases) {
        RunPlan plan;
        Machine machine = TwoFilesConverted("kept_" + c.Name, c.Where, c.Fault, plan);
        plan.Snapshots = false;
        plan.Before.push_back("Z:\\MEM.COM >C:\\TEST\\BEFORE.TXT");
        plan.After.push_back("Z:\\MEM.COM >C:\\TEST\\AFTER.TXT");
        Outcome outcome = machine.Run(plan);
        ASSERT_TRUE(outcome.Finished) << c.Name;
        auto line = [&](const std::string& record) {
            for (const std::string& text : machine.RecordLines(record)) {
                if (text.find(c.MemLine) != std::string::npos) return text;
            }
            return "no line with " + c.MemLine;
        };
        EXPECT_EQ(line("AFTER.TXT"), line("BEFORE.TXT")) << c.Name;
        EXPECT_EQ(machine.RecordLines("TOOLS.LOG").size(), c.Fault.empty() ? 4u : 1u) << c.Name;
    }
}

// With no room anywhere the tool runs with the program's image resident, short of the code
// only start-up ran, and the run is the same.
TEST(SetAsideNowhere, ToolRunsWithTheProgramResident) {
    Loads loads = MeasureLoads(NoRoom);
    for (long load : loads.AsTool) {
        // The image stays: more than the resident part.
        EXPECT_LT(load, loads.Bare - SetAsideCostAtMost);
        EXPECT_GE(load, FloorKeeping(loads.Bare, "image"));
    }
}

// When the image cannot come back, the program says so in one line and ends with that
// run-time error; nothing of it runs on, and the swap file is gone.
TEST(SetAsideFaults, ImageThatCannotComeBackEndsTheProgram) {
    struct Case {
        std::string Name;
        Store Where;
        std::string Fault;  // the stand-in's variable
        int Status;
    };
    const Store file = SetAsideStores()[2];
    const Case cases[] = {
        {"SwapFileRemoved", file, "KVWIPE", 2},
        {"SwapFileCut", file, "KVCUT", 100},
        // The tool stays resident right above the program, where its image has to come back.
        {"MemoryTakenXms", SetAsideStores()[0], "KVSTAY", 8},
        {"MemoryTakenFile", file, "KVSTAY", 8},
    };
    for (const Case& c : cases) {
        RunPlan plan;
        Machine machine = TwoFilesConverted("fault_" + c.Name, c.Where, c.Fault, plan);
        Outcome outcome = machine.Run(plan);
        ASSERT_TRUE(outcome.Finished) << c.Name;
        EXPECT_EQ(outcome.ExitStatus, c.Status) << c.Name;
        EXPECT_EQ(outcome.AtKeys.size(), 1u) << c.Name << ": no key may be read after the fault";
        EXPECT_EQ(machine.RecordLines("TOOLS.LOG").size(), 1u) << c.Name;
        int row = outcome.Final.CursorRow - 1;
        EXPECT_EQ(outcome.Final.Row(row), "Runtime error " + std::to_string(c.Status)) << c.Name;
        EXPECT_EQ(outcome.Final.Row(row - 1), "PDIFOUT.EXE: done") << c.Name;
        EXPECT_TRUE(SwapFolderFiles(machine).empty()) << c.Name;
    }
}

}  // namespace
}  // namespace dosbox
