// The same keys give the same screens and the same settings file on every host, except for the
// text of the program's own folder.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "harness/dosform.h"
#include "harness/session.h"
#include "tests/dos/dosbox.h"

namespace {

// What one host showed: the screen at each key the program took, the screen after its end,
// its exit status and the settings file it left.
struct Seen {
    std::vector<std::vector<std::string>> atKeys;
    std::vector<std::pair<int, int>> cursors;
    std::vector<std::string> final;
    int status = -1;
    std::string settings;  // code page 866
};

struct Scenario {
    const char* name;
    std::vector<std::string> keys;    // names as the DOS runner spells them
    std::string settings;             // a settings file written beforehand (UTF-8); "" for none
    bool tools = false;               // files named PDIFIN.EXE and PDIFOUT.EXE beside the program
    std::vector<std::string> inputs;  // file names in V16
};

void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

const Scenario Scenarios[] = {
    {.name = "EscAtOnce", .keys = {"Esc"}},
    {.name = "UnknownKeysOnlyRedraw",
     .keys = {"x", "Enter", "Space", "Ctrl+C", "F1", "Down", "Esc"}},
    {.name = "SettingsScreen", .keys = {"1", "Enter", "Esc"}},
    {.name = "HandWrittenSettings",
     .keys = {"1", "Enter", "Esc"},
     .settings = "* Мои каталоги\r\n  dir16=in16\r\nxDIR32=OUT\r\nDIR16=DIR32=PDIF\r\n"},
    {.name = "InstructionPages", .keys = {"2", "Enter", "Enter", "Esc"}},
    {.name = "ExtendedKeyOnTheFirstPage", .keys = {"2", "F1", "Esc"}},
    {.name = "MissingTool", .keys = {"0", "Enter", "Esc"}},
    {.name = "AltBActsAsZero", .keys = {"Alt+B", "Enter", "Esc"}},
    {.name = "ConversionWithoutInterpreter",
     .keys = {"0", "Enter", "Esc"},
     .tools = true,
     .inputs = {"BOARD1.PCB"}},
    // Lines of exactly 80 characters: the row is full, so the line end leaves an empty row.
    // "Dir16=" and a value of 74 characters (the longest a value gets):
    {.name = "SettingFillsARow",
     .keys = {"1", "Enter", "Esc"},
     .settings = "Dir16=X:\\" + std::string(70, 'L') + "\r\n"},
    // A tab is written as spaces up to the next multiple of 8; these reach the edge.
    {.name = "TabInASettingReachesTheEdge",
     .keys = {"1", "Enter", "Esc"},
     .settings = "Dir16=X:\\" + std::string(66, 'L') + "\tB\r\n"},
    // The report's 43 characters and a folder of 37:
    {.name = "ReportFillsARow",
     .keys = {"0", "Enter", "Esc"},
     .settings =
         "Dir16=X:\\" + std::string(33, 'S') + "\r\nDir32=X:\\" + std::string(33, 'S') + "\r\n",
     .tools = true},
};

// The bytes a terminal sends for a key the DOS runner names.
std::string TerminalKey(const std::string& name) {
    static const std::map<std::string, std::string> keys = {{"Esc", "\x1b"},
                                                            {"Enter", "\r"},
                                                            {"Space", " "},
                                                            {"Ctrl+C", "\x03"},
                                                            {"F1", "\x1bOP"},
                                                            {"Down", "\x1b[B"},
                                                            {"Alt+B",
                                                             "\x1b"
                                                             "b"}};
    auto it = keys.find(name);
    return it != keys.end() ? it->second : name;
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

std::vector<std::string> Rows(std::vector<std::string> rows, const std::string& home) {
    rows.resize(25);
    for (auto& row : rows) row = Replace(row, home, "{HOME}");
    return rows;
}

Seen RunPosix(const Scenario& c, int columns) {
    harness::TempFolder dir;
    if (!c.settings.empty()) dir.WriteFile("Kelvoran.ini", harness::ToCp866(c.settings));
    if (c.tools) {
        dir.WriteFile("PDIFIN.EXE", "tool");
        dir.WriteFile("PDIFOUT.EXE", "tool");
    }
    if (!c.inputs.empty()) dir.MakeDirectory("V16");
    for (const auto& input : c.inputs) dir.WriteFile("V16/" + input, "x");
    const std::string home = harness::DosPath(dir.Path()) + "\\";
    harness::Session s({.program = dir.CopyProgram(),
                        .cwd = dir.Path(),
                        .unsetEnv = {"COMSPEC"},
                        .cols = columns});
    Seen seen;
    for (const auto& key : c.keys) {
        EXPECT_TRUE(s.WaitQuiet()) << key;
        seen.atKeys.push_back(Rows(s.Screen(), home));
        seen.cursors.push_back({s.Cursor().row, s.Cursor().col});
        s.Send(TerminalKey(key));
    }
    const harness::ExitStatus status = s.WaitExit();
    seen.status = status.code;
    seen.final = Rows(s.Screen(), home);
    seen.settings = Replace(dir.ReadFile("Kelvoran.ini"), harness::ToCp866(home), "{HOME}");
    return seen;
}

Seen RunDos(const Scenario& c) {
    dosbox::Machine machine(std::string("hosts_") + c.name);
    machine.InstallProgram("C:\\KELVORAN\\");
    if (!c.settings.empty())
        machine.WriteFile("C:\\KELVORAN\\KELVORAN.INI", dosbox::ToCp866(c.settings));
    if (c.tools) {
        machine.WriteFile("C:\\KELVORAN\\PDIFIN.EXE", "tool");
        machine.WriteFile("C:\\KELVORAN\\PDIFOUT.EXE", "tool");
    }
    if (!c.inputs.empty()) machine.MakeDirectory("C:\\KELVORAN\\V16");
    for (const auto& input : c.inputs) machine.WriteFile("C:\\KELVORAN\\V16\\" + input, "x");
    dosbox::RunPlan plan;
    plan.Keys = c.keys;
    plan.Directory = "C:\\KELVORAN\\";
    plan.Command = "C:\\KELVORAN\\KELVORAN.EXE";
    plan.Before = {"set COMSPEC="};
    const dosbox::Outcome outcome = machine.Run(plan);
    EXPECT_TRUE(outcome.Finished);
    const std::string home = "C:\\KELVORAN\\";
    Seen seen;
    for (const auto& screen : outcome.AtKeys) {
        seen.atKeys.push_back(Rows(screen.Rows, home));
        seen.cursors.push_back({screen.CursorRow, screen.CursorColumn});
    }
    seen.status = outcome.ExitStatus;
    seen.final = Rows(outcome.Final.Rows, home);
    seen.settings =
        Replace(machine.ReadFile("C:\\KELVORAN\\KELVORAN.INI").value_or(""), home, "{HOME}");
    return seen;
}

void ExpectSame(const Scenario& c, const Seen& posix, const Seen& dos) {
    ASSERT_EQ(posix.atKeys.size(), c.keys.size());
    for (size_t key = 0; key < c.keys.size(); ++key) {
        for (size_t row = 0; row < 25; ++row)
            EXPECT_EQ(posix.atKeys[key][row], dos.atKeys[key][row])
                << "at key " << key + 1 << " (" << c.keys[key] << "), row " << row + 1;
        EXPECT_EQ(posix.cursors[key], dos.cursors[key]) << "cursor at key " << key + 1;
        size_t written = 0;
        for (const auto& row : posix.atKeys[key]) written += !row.empty();
        EXPECT_GT(written, 3u) << "a screen worth comparing at key " << key + 1;
    }
    // After the end the DOS prompt writes below the banner; the banner rows must agree.
    for (size_t row = 0; row < 10; ++row)
        EXPECT_EQ(posix.final[row], dos.final[row]) << "final screen, row " << row + 1;
    EXPECT_EQ(posix.status, dos.status);
    EXPECT_EQ(posix.settings, dos.settings);
    EXPECT_FALSE(posix.settings.empty());
}

class BothHosts : public testing::TestWithParam<Scenario> {};

// Terminals wider than the DOS screen show the same rows.
TEST_P(BothHosts, ShowTheSameScreensAndWriteTheSameSettingsFile) {
    const Scenario& c = GetParam();
    const Seen dos = RunDos(c);
    ASSERT_EQ(dos.atKeys.size(), c.keys.size()) << "keys the DOS program took";
    for (int columns : {80, 120}) {
        SCOPED_TRACE(std::to_string(columns) + " columns");
        ExpectSame(c, RunPosix(c, columns), dos);
    }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, BothHosts, testing::ValuesIn(Scenarios),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
