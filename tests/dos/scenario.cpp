// The scenario list, and checking screens against scenarios.
#include "tests/dos/scenario.h"

#include <gtest/gtest.h>

#include <map>

#include "harness/screen.h"

namespace dosbox {

namespace {

// {HOME} stays in the text as a placeholder until AtHome puts in the folder of the run, so one
// expected row serves a program installed anywhere.
const std::string MissingPdifIn =
    "Error:  Не найдена программа : {HOME}PDIFIN.EXE (из PCAD версии 8.5)";

// Every key sequence both tests know. Unless a scenario says otherwise the program lies alone
// in its folder and writes a fresh settings file there.
std::vector<Scenario> AllScenarios() {
    // Both screens are built once and copied into the scenarios. The settings screen is asked for
    // with the literal {HOME} as its folder, so its paths are filled in as late as those of the
    // report line.
    const ExpectedScreen menu = MenuScreen();
    const ExpectedScreen settings = SettingsScreen("{HOME}");
    // AtKeys runs parallel to Keys: entry n is the screen showing when the program takes key n,
    // before that key has any effect. In "SettingsScreen" the keys 1, Enter, Esc therefore pair
    // with menu, settings, menu. An entry without AtKeys still reaches BothHostsScenarios, but
    // DosScenarios drops it.
    return {
        {.Name = "EscAtOnce", .Keys = {"Esc"}, .AtKeys = {menu}, .Final = ExitBanner()},
        {.Name = "UnknownKeysOnlyRedraw",
         .Keys = {"x", "Enter", "Space", "Ctrl+C", "F1", "Down", "Esc"},
         .AtKeys = {menu, menu, menu, menu, menu, menu, menu},
         .Final = ExitBanner()},
        {.Name = "SettingsScreen",
         .Keys = {"1", "Enter", "Esc"},
         .AtKeys = {menu, settings, menu},
         .Final = ExitBanner()},
        {.Name = "HandWrittenSettings",
         .Keys = {"1", "Enter", "Esc"},
         .Settings = "* Мои каталоги\r\n  dir16=in16\r\nxDIR32=OUT\r\nDIR16=DIR32=PDIF\r\n"},
        {.Name = "InstructionPages",
         .Keys = {"2", "Enter", "Enter", "Esc"},
         .AtKeys = {menu, FirstInstructionPage(), SecondInstructionPage(), menu},
         .Final = ExitBanner()},
        {.Name = "ExtendedKeyOnTheFirstPage", .Keys = {"2", "F1", "Esc"}},
        {.Name = "MissingToolReportedBelowMenu",
         .Keys = {"0", "Enter", "Esc"},
         .AtKeys = {menu, MenuWithReport(MissingPdifIn), menu},
         .Final = ExitBanner(),
         .BothHostsName = "MissingTool"},
        // Alt+B has scan code 48, the code of "0": the menu's second read takes it at once.
        {.Name = "AltBActsAsZero",
         .Keys = {"Alt+B", "Enter", "Esc"},
         .AtKeys = {menu, MenuWithReport(MissingPdifIn), menu},
         .Final = ExitBanner()},
        // An extended key at a prompt: the prompt takes its 0, the menu its scan code.
        {.Name = "ExtendedKeyAtPromptReachesMenu",
         .Keys = {"1", "Alt+B", "Enter", "Esc"},
         .AtKeys = {menu, settings, MenuWithReport(MissingPdifIn), menu},
         .Final = ExitBanner(),
         .BothHosts = false},
        {.Name = "ConversionWithoutInterpreter",
         .Keys = {"0", "Enter", "Esc"},
         .Tools = true,
         .Inputs = {"BOARD1.PCB"}},
        // Lines of exactly 80 characters: the row is full, so the line end leaves an empty row.
        // "Dir16=" and a value of 74 characters (the longest a value gets):
        {.Name = "SettingFillsARow",
         .Keys = {"1", "Enter", "Esc"},
         .Settings = "Dir16=X:\\" + std::string(70, 'L') + "\r\n"},
        // A tab is written as spaces up to the next multiple of 8; these reach the edge.
        {.Name = "TabInASettingReachesTheEdge",
         .Keys = {"1", "Enter", "Esc"},
         .Settings = "Dir16=X:\\" + std::string(66, 'L') + "\tB\r\n"},
        // The report's 43 characters and a folder of 37:
        {.Name = "ReportFillsARow",
         .Keys = {"0", "Enter", "Esc"},
         .Settings =
             "Dir16=X:\\" + std::string(33, 'S') + "\r\nDir32=X:\\" + std::string(33, 'S') + "\r\n",
         .Tools = true},
    };
}

// Replaces every occurrence, left to right. The text to look for must not be empty: find would
// match it at each position and the loop would not end.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
    // The search goes on after the inserted text, so a replacement that itself contains the
    // searched text is not replaced again.
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

// Works on its own copy, so the scenario keeps its placeholders and can be checked again with
// another folder. The home must end in a backslash, since {HOME}PDIFIN.EXE has none of its own.
ExpectedScreen AtHome(ExpectedScreen screen, const std::string& home) {
    for (auto& [row, text] : screen.Rows) text = Replace(text, "{HOME}", home);
    return screen;
}

}  // namespace

// Leaves out scenarios that state no screens, such as "HandWrittenSettings". A new scenario
// without AtKeys is skipped here without any message.
std::vector<Scenario> DosScenarios() {
    std::vector<Scenario> scenarios;
    for (const Scenario& scenario : AllScenarios())
        if (!scenario.AtKeys.empty()) scenarios.push_back(scenario);
    return scenarios;
}

std::vector<Scenario> BothHostsScenarios() {
    std::vector<Scenario> scenarios;
    // Taken by value because the name may be changed below: "MissingToolReportedBelowMenu" is
    // handed out as "MissingTool".
    for (Scenario scenario : AllScenarios()) {
        if (!scenario.BothHosts) continue;
        if (!scenario.BothHostsName.empty()) scenario.Name = scenario.BothHostsName;
        scenarios.push_back(scenario);
    }
    return scenarios;
}

// Lays out the folder a scenario starts from. File names are appended directly to the home, so it
// has to end in a backslash. Empty settings mean that no settings file is written, not that an
// empty one is.
void InstallScenario(Machine& machine, const Scenario& scenario, const std::string& home) {
    machine.InstallProgram(home);
    if (!scenario.Settings.empty())
        machine.WriteFile(home + "KELVORAN.INI", ToCp866(scenario.Settings));
    if (scenario.Tools) {
        // The content is only a few letters, not a program: these files let the tools be found,
        // but cannot do a conversion.
        machine.WriteFile(home + "PDIFIN.EXE", "tool");
        machine.WriteFile(home + "PDIFOUT.EXE", "tool");
    }
    // The input folder exists only in scenarios with inputs, and is made before the files that go
    // into it.
    if (!scenario.Inputs.empty()) machine.MakeDirectory(home + "V16");
    for (const auto& input : scenario.Inputs) machine.WriteFile(home + "V16\\" + input, "x");
}

void ExpectScreen(const Screen& seen, const ExpectedScreen& expected, const std::string& where) {
    // If a row is listed twice the first entry counts, because the map ignores later ones. A
    // builder that appends to another screen cannot override its rows this way.
    std::map<int, std::string> rows(expected.Rows.begin(), expected.Rows.end());
    int last = static_cast<int>(seen.Rows.size());
    // An expected row below the end of the screen is compared too, instead of being passed over:
    // with 25 rows seen and row 30 expected, the loop runs to 30.
    for (const auto& [row, text] : rows) last = std::max(last, row);
    // The whole numbered screen goes into each row's failure message, so that text shifted by a
    // row can be told from text that is missing.
    std::string shown;
    for (int row = 1; row <= static_cast<int>(seen.Rows.size()); ++row) {
        shown += std::to_string(row) + "|" + seen.Row(row) + "\n";
    }
    for (int row = 1; row <= last; ++row) {
        auto it = rows.find(row);
        if (it != rows.end()) {
            EXPECT_EQ(seen.Row(row), it->second) << where << ", row " << row << "\n" << shown;
        } else if (expected.OthersBlank) {
            EXPECT_EQ(seen.Row(row), "") << where << ", row " << row << "\n" << shown;
        }
    }
    // Row 0 means that the cursor is not checked at all, its column included.
    if (expected.CursorRow != 0) {
        EXPECT_EQ(seen.CursorRow, expected.CursorRow) << where << ": cursor row";
        EXPECT_EQ(seen.CursorColumn, expected.CursorColumn) << where << ": cursor column";
    }
}

void ExpectScenario(const Outcome& outcome, const Scenario& scenario, const std::string& home) {
    // Without a finished run the remaining checks are skipped. The assertion leaves only this
    // function, so the caller carries on.
    ASSERT_TRUE(outcome.Finished) << scenario.Name << ": DOSBox did not end in time";
    EXPECT_EQ(outcome.ExitStatus, scenario.ExitStatus) << scenario.Name << ": exit status";
    // Guards the indexing below. Taking more keys than listed is accepted, and the screens of the
    // extra ones are not compared.
    ASSERT_GE(outcome.AtKeys.size(), scenario.AtKeys.size())
        << scenario.Name << ": the program took fewer keys than expected";
    for (size_t i = 0; i < scenario.AtKeys.size(); ++i) {
        ExpectScreen(outcome.AtKeys[i], AtHome(scenario.AtKeys[i], home),
                     scenario.Name + ": screen at key " + std::to_string(i + 1));
    }
    ExpectScreen(outcome.Final, AtHome(scenario.Final, home),
                 scenario.Name + ": screen after the end");
}

ExpectedScreen MenuScreen() {
    ExpectedScreen screen;
    for (int row = 1; row <= harness::MenuLastRow; ++row) {
        const std::string text = harness::MenuText(row);
        // Empty menu rows are not listed, so whether they are checked depends on OthersBlank.
        if (!text.empty()) screen.Rows.push_back({row, text});
    }
    screen.CursorRow = harness::AtMenu.Row;
    return screen;
}

ExpectedScreen MenuWithReport(const std::string& reportLine) {
    const harness::ReportRows report = harness::ReportUnderMenu();
    ExpectedScreen screen = MenuScreen();
    screen.Rows.push_back({report.First, reportLine});
    screen.Rows.push_back({report.Prompt, harness::EnterPrompt});
    // Replaces the menu's cursor row, as the program now waits at the prompt under the report.
    screen.CursorRow = report.Waits.Row;
    return screen;
}

ExpectedScreen ExitBanner() {
    ExpectedScreen screen;
    // The two credit lines (rows 8 and 9) are the program's own choice; the rest is fixed.
    screen.Rows = {{1, ""},
                   {2, ""},
                   {3, ""},
                   {4, ""},
                   {5, ""},
                   {6, "  Программа конвертации файлов PCAD (Kelvoran.exe)"},
                   {7, "  ................................................"},
                   {10, ""}};
    // Rows not listed go unchecked, which is why the blank rows 1 to 5 and 10 are spelled out
    // above.
    screen.OthersBlank = false;
    screen.CursorRow = 11;
    return screen;
}

ExpectedScreen SettingsScreen(const std::string& home, const harness::SettingValues& values) {
    ExpectedScreen screen;
    const std::vector<std::string> rows = harness::SettingsScreenRows(home, values);
    // Blank rows are listed as well, and index 0 becomes screen row 1. The cursor is expected just
    // below the last one: after 12 rows, in row 13.
    for (size_t row = 0; row < rows.size(); ++row)
        screen.Rows.push_back({static_cast<int>(row) + 1, rows[row]});
    screen.CursorRow = static_cast<int>(rows.size()) + 1;
    return screen;
}

ExpectedScreen FirstInstructionPage() {
    ExpectedScreen screen;
    screen.Rows = {{1, "  Программа конвертации файлов PCAD (версии : 4.5 -> 8.5)"},
                   {7, "A. Настройка"},
                   {9, "1. Нужно в том же каталоге, что и ЭТА программа, расположить"},
                   {20, "   Если нeобходимо, отредактируйте его содержание любым текстовым"},
                   {23, "Нажмите на Enter ...."}};
    // Only the landmark rows above are compared; the wording between them is free.
    screen.OthersBlank = false;
    screen.CursorRow = 24;
    return screen;
}

ExpectedScreen SecondInstructionPage() {
    ExpectedScreen screen;
    screen.Rows = {{1, "    Как использовать эту программу"}, {4, "B. Работа"}};
    // As on the first page, two known rows are enough to tell which page is showing. No cursor row
    // is set here.
    screen.OthersBlank = false;
    return screen;
}

}  // namespace dosbox
