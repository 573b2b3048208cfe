// What stops a conversion before any tool runs: a missing tool, settings the run refuses.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "conversion_rig.h"
#include "harness/menu.h"
#include "harness/session.h"

namespace {

using conversion::Rig;
using harness::DoneLine;
using harness::LeaveFromPrompt;
using harness::Session;

struct MissingTool {
    const char* name;
    std::vector<std::string> remove;    // tools taken away
    std::vector<std::string> readOnly;  // tools left without write permission
    std::string reported;
    std::string version;
};

class MissingTools : public testing::TestWithParam<MissingTool> {};

TEST_P(MissingTools, AreReportedBelowTheMenuAndNothingRuns) {
    const MissingTool& c = GetParam();
    Rig rig;
    rig.dir.WriteFile("V16/BOARD1.PCB", "board\n");
    for (const auto& tool : c.remove) unlink(rig.dir.Join(tool).c_str());
    for (const auto& tool : c.readOnly) chmod(rig.dir.Join(tool).c_str(), 0555);
    auto s = rig.Convert();
    ASSERT_TRUE(s->WaitFor("Нажмите на Enter")) << s->ScreenText();
    ASSERT_TRUE(s->WaitQuiet());
    EXPECT_EQ(s->Row(14), "Esc - Выход");
    EXPECT_EQ(s->Row(15), "");
    EXPECT_EQ(s->Row(16), "Error:  Не найдена программа : " + rig.home + c.reported + c.version);
    EXPECT_EQ(s->Row(17), "");
    EXPECT_EQ(s->Row(18), "Нажмите на Enter ....");
    EXPECT_EQ(s->Row(19), "");
    EXPECT_NE(s->Output().find(c.version + "\a\r"), std::string::npos) << "the bell ends the line";
    LeaveFromPrompt(*s);
    EXPECT_TRUE(rig.Commands().empty());
    EXPECT_FALSE(rig.dir.Exists("ASCII/BOARD1.PCB"));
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
    [](const auto& info) { return std::string(info.param.name); });

struct Refused {
    const char* name;
    std::string settings;
    std::string report;                // "{H}" stands for the program's folder in DOS form
    std::vector<std::string> folders;  // made before the start
};

class RefusedSettings : public testing::TestWithParam<Refused> {};

TEST_P(RefusedSettings, AreReportedAndNoToolRuns) {
    const Refused& c = GetParam();
    Rig rig;
    rig.dir.WriteFile("V16/BOARD1.PCB", "board\n");
    for (const auto& folder : c.folders) rig.dir.MakeDirectory(folder);
    rig.dir.WriteFile("Kelvoran.ini", c.settings);
    if (std::string(c.name) == "ALinkToTheInputFolder")
        ASSERT_EQ(symlink("V16", rig.dir.Join("LINK").c_str()), 0);
    auto s = rig.Convert();
    ASSERT_TRUE(s->WaitFor("Нажмите на Enter")) << s->ScreenText();
    ASSERT_TRUE(s->WaitQuiet());
    std::string report = c.report;
    for (size_t at; (at = report.find("{H}")) != std::string::npos;)
        report.replace(at, 3, rig.home);
    EXPECT_EQ(s->Row(15), "");
    EXPECT_EQ(s->Row(16), "Error:  " + report) << s->ScreenText();
    EXPECT_EQ(s->Row(17), "");
    EXPECT_EQ(s->Row(18), "Нажмите на Enter ....");
    EXPECT_NE(s->Output().find("\a\r"), std::string::npos);
    LeaveFromPrompt(*s);
    EXPECT_TRUE(rig.Commands().empty());
    EXPECT_EQ(rig.dir.ReadFile("V16/BOARD1.PCB"), "board\n");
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
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
