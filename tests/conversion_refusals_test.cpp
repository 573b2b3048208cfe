// What stops a conversion before any tool runs: a missing tool, settings the run refuses.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "conversion_rig.h"
#include "harness/menu.h"
#include "harness/screen.h"
#include "harness/session.h"

namespace {

using conversion::Rig;
using harness::DoneLine;
using harness::LeaveFromPrompt;
using harness::Session;

// Both suites spoil the setup in one way, press "0" in the menu and expect an error report under
// the menu with a prompt for Enter, instead of a conversion. A case is plain data; its test body
// builds a fresh Rig, puts one file in V16 and applies the fault before Convert() starts the
// program. The screen rows are then compared one by one. That nothing ran is read from Commands():
// the rig's COMSPEC script logs each call before passing it on, so an empty record means the
// interpreter was not started.
struct MissingTool {
    const char* Name;
    std::vector<std::string> Remove;    // tools taken away
    std::vector<std::string> ReadOnly;  // tools left without write permission
    // The one tool the report names. With both tools gone the report still has a single line, for
    // PDIFIN.EXE.
    std::string Reported;
    std::string Version;
};

class MissingTools : public testing::TestWithParam<MissingTool> {};

TEST_P(MissingTools, AreReportedBelowTheMenuAndNothingRuns) {
    const MissingTool& c = GetParam();
    Rig rig;
    rig.Dir.WriteFile("V16/BOARD1.PCB", "board\n");
    for (const auto& tool : c.Remove) unlink(rig.Dir.Join(tool).c_str());
    // Mode 0555 leaves the tool readable and executable, so only the write permission differs; the
    // report must be the same as for an absent tool.
    for (const auto& tool : c.ReadOnly) chmod(rig.Dir.Join(tool).c_str(), 0555);
    auto s = rig.Convert();
    ASSERT_TRUE(s->WaitFor("Нажмите на Enter")) << s->ScreenText();
    ASSERT_TRUE(s->WaitQuiet());
    const harness::ReportRows report = harness::ReportUnderMenu();
    EXPECT_EQ(s->Row(harness::MenuLastRow), harness::MenuLastLine);
    EXPECT_EQ(s->Row(report.EmptyAbove), "");
    EXPECT_EQ(s->Row(report.First),
              "Error:  Не найдена программа : " + rig.Home + c.Reported + c.Version);
    EXPECT_EQ(s->Row(report.EmptyBelow), "");
    EXPECT_EQ(s->Row(report.Prompt), harness::EnterPrompt);
    EXPECT_EQ(s->Row(report.Waits.Row), "");
    // A bell leaves no mark on the screen rows, so the raw output is searched for it, right behind
    // the report's last words.
    EXPECT_NE(s->Output().find(c.Version + "\a\r"), std::string::npos) << "the bell ends the line";
    LeaveFromPrompt(*s);
    EXPECT_TRUE(rig.Commands().empty());
    EXPECT_FALSE(rig.Dir.Exists("ASCII/BOARD1.PCB"));
}

INSTANTIATE_TEST_SUITE_P(
    Conversion, MissingTools,
    testing::Values(
        MissingTool{
            "Both", {"PDIFIN.EXE", "PDIFOUT.EXE"}, {}, "PDIFIN.EXE", " (из PCAD версии 8.5)"},
        MissingTool{"Pdifin", {"PDIFIN.EXE"}, {}, "PDIFIN.EXE", " (из PCAD версии 8.5)"},
        MissingTool{"Pdifout", {"PDIFOUT.EXE"}, {}, "PDIFOUT.EXE", " (из PCAD версии 4.5)"},
        MissingTool{
            "ReadOnlyPdifout", {}, {"PDIFOUT.EXE"}, "PDIFOUT.EXE", " (из PCAD версии 4.5)"}),
    [](const auto& info) { return std::string(info.param.Name); });

struct Refused {
    const char* Name;
    std::string Settings;
    std::string Report;                     // "{H}" stands for the program's folder in DOS form
    std::vector<std::string> Folders = {};  // made before the start
};

class RefusedSettings : public testing::TestWithParam<Refused> {};

TEST_P(RefusedSettings, AreReportedAndNoToolRuns) {
    const Refused& c = GetParam();
    Rig rig;
    rig.Dir.WriteFile("V16/BOARD1.PCB", "board\n");
    for (const auto& folder : c.Folders) rig.Dir.MakeDirectory(folder);
    rig.Dir.WriteFile("Kelvoran.ini", c.Settings);
    // A symbolic link does not fit the struct's fields, so this case is picked by its name, and
    // renaming it would drop the link. The relative target resolves beside LINK, in the rig's
    // folder.
    if (std::string(c.Name) == "ALinkToTheInputFolder") {
        ASSERT_EQ(symlink("V16", rig.Dir.Join("LINK").c_str()), 0);
    }
    auto s = rig.Convert();
    ASSERT_TRUE(s->WaitFor("Нажмите на Enter")) << s->ScreenText();
    ASSERT_TRUE(s->WaitQuiet());
    std::string report = c.Report;
    // Each pass puts the rig's folder in place of the three characters "{H}", so "{H}V16\" becomes
    // that folder followed by V16\.
    for (size_t at; (at = report.find("{H}")) != std::string::npos;)
        report.replace(at, 3, rig.Home);
    const harness::ReportRows rows = harness::ReportUnderMenu();
    EXPECT_EQ(s->Row(rows.EmptyAbove), "");
    EXPECT_EQ(s->Row(rows.First), "Error:  " + report) << s->ScreenText();
    EXPECT_EQ(s->Row(rows.EmptyBelow), "");
    EXPECT_EQ(s->Row(rows.Prompt), harness::EnterPrompt);
    EXPECT_NE(s->Output().find("\a\r"), std::string::npos);
    LeaveFromPrompt(*s);
    EXPECT_TRUE(rig.Commands().empty());
    EXPECT_EQ(rig.Dir.ReadFile("V16/BOARD1.PCB"), "board\n");
}

INSTANTIATE_TEST_SUITE_P(Conversion, RefusedSettings,
                         testing::Values(Refused{"OutputIsTheInputFolder", "DIR32=V16\r\n",
                                                 "Каталоги Dir16 и Dir32 совпадают : {H}V16\\"},
                                         Refused{"IntermediateIsTheInputFolderByAnotherRoute",
                                                 "DIRASCII=v16\\..\\V16\\.\r\n",
                                                 "Каталоги Dir16 и DirASCII совпадают : {H}V16\\"},
                                         Refused{"ALinkToTheInputFolder", "DIR32=LINK\r\n",
                                                 "Каталоги Dir16 и Dir32 совпадают : {H}V16\\"},
                                         Refused{"IntermediateIsTheOutputFolder",
                                                 "DIR32=SAME\r\nDIRASCII=SAME\r\n",
                                                 "Каталоги DirASCII и Dir32 совпадают : SAME\\"},
                                         Refused{"ABlankInAFolderName", "DIR32=OUT DIR\r\n",
                                                 "Пробел в имени каталога Dir32 : OUT DIR\\"}),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
