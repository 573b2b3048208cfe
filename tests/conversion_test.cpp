// The conversion run with stand-in tools, through a real terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "harness/dosform.h"
#include "harness/menu.h"
#include "harness/session.h"

namespace {

using harness::DoneLine;
using harness::DosPath;
using harness::LeaveFromPrompt;
using harness::MenuLastLine;
using harness::Session;
using harness::StartMenu;
using harness::TempFolder;

std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    std::stringstream in(line);
    for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
    return fields;
}

std::vector<std::vector<std::string>> Records(const TempFolder& dir, const char* log) {
    std::vector<std::vector<std::string>> records;
    if (!dir.Exists(log)) return records;
    std::stringstream in(dir.ReadFile(log));
    for (std::string line; std::getline(in, line);) records.push_back(Fields(line));
    return records;
}

// A folder with the program, kelvoran-cmd, stand-in tools and an interpreter in front of
// kelvoran-cmd that records the exact argument list the program hands it.
struct Rig {
    TempFolder dir;
    std::string home = DosPath(dir.Path()) + "\\";
    std::string program = dir.CopyProgram();

    Rig() {
        dir.CopyProgram(KELVORAN_CMD_BINARY, "kelvoran-cmd");
        for (const char* tool : {"PDIFOUT.EXE", "PDIFIN.EXE"})
            dir.CopyProgram(KELVORAN_SOURCE_DIR "/demo/standin-tool", tool);
        dir.WriteFile("record-cmd",
                      "#!/bin/sh\n"
                      "line=\"\"\n"
                      "for a in \"$@\"; do line=\"$line$a\t\"; done\n"
                      "printf '%s\\n' \"$line\" >>\"" +
                          dir.Join("COMMANDS.LOG") +
                          "\"\n"
                          "exec \"" +
                          dir.Join("kelvoran-cmd") + "\" \"$@\"\n",
                      true);
        dir.MakeDirectory("V16");
    }

    std::map<std::string, std::string> Env() const {
        return {{"COMSPEC", dir.Join("record-cmd")}, {"KELVORAN_TOOL_LOG", dir.Join("TOOLS.LOG")}};
    }

    // Starts the program, waits for the menu, presses "0".
    std::unique_ptr<Session> Convert(std::map<std::string, std::string> env,
                                     std::vector<std::string> unset = {}) {
        auto s = std::make_unique<Session>(harness::Options{
            .program = program, .cwd = dir.Path(), .env = std::move(env), .unsetEnv = unset});
        StartMenu(*s);
        s->Send("0");
        return s;
    }
    std::unique_ptr<Session> Convert() { return Convert(Env()); }

    std::vector<std::vector<std::string>> Commands() const { return Records(dir, "COMMANDS.LOG"); }
    std::vector<std::vector<std::string>> ToolCalls() const { return Records(dir, "TOOLS.LOG"); }
};

TEST(Conversion, ConvertsEveryPlainFileThroughBothTools) {
    Rig rig;
    rig.dir.WriteFile("V16/BOARD1.PCB", "board\n");
    rig.dir.WriteFile("V16/Long name board.pcb", "long\n");
    rig.dir.WriteFile("V16/Mixed.Sch", "mixed\n");
    rig.dir.WriteFile("V16/READONLY.PCB", "read-only source\n");
    chmod(rig.dir.Join("V16/READONLY.PCB").c_str(), 0444);
    rig.dir.WriteFile("V16/.hidden", "not converted\n");
    rig.dir.MakeDirectory("V16/SUBDIR");
    mkfifo(rig.dir.Join("V16/PIPE").c_str(), 0644);

    auto s = rig.Convert();
    ASSERT_TRUE(s->WaitFor(DoneLine, std::chrono::seconds(60))) << s->ScreenText();
    ASSERT_TRUE(s->WaitQuiet());

    const std::map<std::string, std::string> dosNames = {{"BOARD1.PCB", "board\n"},
                                                         {"LONGNA~1.PCB", "long\n"},
                                                         {"MIXED.SCH", "mixed\n"},
                                                         {"READONLY.PCB", "read-only source\n"}};
    const auto commands = rig.Commands();
    ASSERT_EQ(commands.size(), 2 * dosNames.size());
    for (size_t i = 0; i < commands.size(); i += 2) {
        const std::string name = commands[i][2].substr(commands[i][2].rfind('\\') + 1);
        ASSERT_TRUE(dosNames.count(name)) << name;
        // The exact tails: "/C", the tool by its path in the program's folder, two paths.
        EXPECT_EQ(commands[i], (std::vector<std::string>{"/C", rig.home + "PDIFOUT.EXE",
                                                         rig.home + "V16\\" + name,
                                                         rig.home + "ASCII\\" + name}));
        EXPECT_EQ(commands[i + 1], (std::vector<std::string>{"/C", rig.home + "PDIFIN.EXE",
                                                             rig.home + "ASCII\\" + name,
                                                             rig.home + "V32\\" + name}));
        // The screen numbers the files in the order the tools met them.
        std::ostringstream heading;
        heading << std::string(3, ' ') << i / 2 + 1 << ". ФАЙЛ : " << rig.home << "V16\\" << name;
        EXPECT_NE(s->Output().find(heading.str()), std::string::npos) << heading.str();
    }
    for (const auto& [name, contents] : dosNames) {
        // An output keeps its source's host name where the source shows under an alias.
        const std::string output = name == "LONGNA~1.PCB" ? "Long name board.pcb" : name;
        const std::string ascii = rig.dir.ReadFile("ASCII/" + output);
        EXPECT_NE(ascii.find(contents), std::string::npos) << name;
        const std::string converted = rig.dir.ReadFile("V32/" + output);
        EXPECT_NE(converted.find("PDIFIN.EXE stand-in"), std::string::npos) << name;
        EXPECT_NE(converted.find(contents), std::string::npos) << name;
    }
    EXPECT_EQ(s->Output().find("   5. ФАЙЛ"), std::string::npos) << "hidden files, folders, FIFOs";

    // The end of the run as the screen shows it.
    const auto screen = s->Screen();
    const int cursor = s->Cursor().row;
    EXPECT_EQ(screen[cursor - 2], DoneLine);
    EXPECT_EQ(screen[cursor - 3], "");
    EXPECT_EQ(screen[cursor - 4], "");
    EXPECT_EQ(screen[cursor - 5], "---------------");
    EXPECT_NE(s->Output().find(std::string(DoneLine) + "\a\r"), std::string::npos);
    LeaveFromPrompt(*s);
}

TEST(Conversion, TheRunScreenLineByLine) {
    Rig rig;
    rig.dir.WriteFile("V16/ONE.PCB", "1\n");
    auto s = rig.Convert();
    ASSERT_TRUE(s->WaitFor(DoneLine)) << s->ScreenText();
    ASSERT_TRUE(s->WaitQuiet());
    const std::string out = rig.home + "V16\\ONE.PCB";
    const std::vector<std::string> expected = {
        "    Конвертация :  Процесс пошел ...",
        "    ================================",
        "",
        "",
        "   1. ФАЙЛ : " + out,
        "   Конвертация 16-разряд. ->  ASCII :",
        "PDIFOUT.EXE (stand-in, not PCAD): " + rig.dir.Join("V16/ONE.PCB") + " -> " +
            rig.dir.Join("ASCII/ONE.PCB"),
        "",
        "   Конвертация ASCII -> 32-разряд. :",
        "PDIFIN.EXE (stand-in, not PCAD): " + rig.dir.Join("ASCII/ONE.PCB") + " -> " +
            rig.dir.Join("V32/ONE.PCB"),
        "",
        "---------------",
        "",
        "",
        DoneLine,
    };
    // Rows as the terminal shows them: a tool line longer than 80 columns wraps.
    std::string shown;
    for (const auto& row : s->Screen()) shown += row + "\n";
    std::string wanted;
    for (const auto& line : expected) wanted += line + "\n";
    auto unwrap = [](std::string text) {
        text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
        return text;
    };
    EXPECT_EQ(unwrap(shown), unwrap(wanted)) << s->ScreenText();
    EXPECT_EQ(s->Row(1), expected[0]);
    EXPECT_EQ(s->Row(5), expected[4]);
    LeaveFromPrompt(*s);
}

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

TEST(Conversion, AnEmptyOrMissingInputFolderGivesOnlyTheFrame) {
    for (const bool missing : {false, true}) {
        Rig rig;
        rig.dir.MakeDirectory("V16/SUBDIR");
        rig.dir.WriteFile("V16/.hidden", "x");
        auto s = std::make_unique<Session>(
            harness::Options{.program = rig.program, .cwd = rig.dir.Path(), .env = rig.Env()});
        StartMenu(*s);
        if (missing) ASSERT_EQ(system(("rm -rf '" + rig.dir.Join("V16") + "'").c_str()), 0);
        s->Send("0");
        ASSERT_TRUE(s->WaitFor(DoneLine)) << s->ScreenText();
        ASSERT_TRUE(s->WaitQuiet());
        EXPECT_EQ(s->Row(1), "    Конвертация :  Процесс пошел ...");
        EXPECT_EQ(s->Row(2), "    ================================");
        for (int row = 3; row <= 5; ++row) EXPECT_EQ(s->Row(row), "") << row;
        EXPECT_EQ(s->Row(6), DoneLine);
        EXPECT_EQ(s->Cursor(), (harness::Cursor{7, 1}));
        LeaveFromPrompt(*s);
        EXPECT_TRUE(rig.Commands().empty());
    }
}

TEST(Conversion, WithoutComspecEveryFileIsListedAndNothingStarts) {
    Rig rig;
    rig.dir.WriteFile("V16/A.PCB", "a");
    rig.dir.WriteFile("V16/B.PCB", "b");
    auto s = rig.Convert({{"KELVORAN_TOOL_LOG", rig.dir.Join("TOOLS.LOG")}}, {"COMSPEC"});
    ASSERT_TRUE(s->WaitFor(DoneLine)) << s->ScreenText();
    const std::string& out = s->Output();
    EXPECT_NE(out.find("   1. ФАЙЛ : "), std::string::npos);
    EXPECT_NE(out.find("   2. ФАЙЛ : "), std::string::npos);
    size_t labels = 0;
    for (size_t at = 0;
         (at = out.find("   Конвертация ASCII -> 32-разряд. :", at)) != std::string::npos; ++at)
        ++labels;
    EXPECT_EQ(labels, 2u);
    LeaveFromPrompt(*s);
    EXPECT_TRUE(rig.ToolCalls().empty());
    EXPECT_FALSE(rig.dir.Exists("ASCII/A.PCB"));
}

TEST(Conversion, AFailingFirstToolStillLeadsToTheSecondAndTheNextFile) {
    Rig rig;
    rig.dir.WriteFile("V16/A.PCB", "a");
    rig.dir.WriteFile("V16/B.PCB", "b");
    rig.dir.WriteFile("PDIFOUT.EXE.FAIL", "");
    auto s = rig.Convert();
    ASSERT_TRUE(s->WaitFor(DoneLine)) << s->ScreenText();
    LeaveFromPrompt(*s);
    const auto calls = rig.ToolCalls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0][0], "PDIFOUT.EXE");
    EXPECT_EQ(calls[1][0], "PDIFIN.EXE");
    EXPECT_EQ(calls[2][0], "PDIFOUT.EXE");
    EXPECT_EQ(calls[3][0], "PDIFIN.EXE");
}

TEST(Conversion, NumbersStandInFourColumnsAndLongerOnesTakeWhatTheyNeed) {
    Rig rig;
    for (int i = 1; i <= 10000; ++i)
        close(open(rig.dir.Join("V16/F" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY, 0644));
    // Without an interpreter nothing starts, so ten thousand files pass quickly.
    auto s = rig.Convert({}, {"COMSPEC"});
    ASSERT_TRUE(s->WaitFor(DoneLine, std::chrono::seconds(120))) << s->ScreenText();
    const std::string& out = s->Output();
    for (const char* heading : {"\r\n   1. ФАЙЛ : ", "\r\n  42. ФАЙЛ : ", "\r\n 999. ФАЙЛ : ",
                                "\r\n9999. ФАЙЛ : ", "\r\n10000. ФАЙЛ : "})
        EXPECT_NE(out.find(heading), std::string::npos) << heading;
    EXPECT_EQ(out.find("10001. ФАЙЛ"), std::string::npos);
    LeaveFromPrompt(*s);
}

// From a folder left alone for a while the program hands the interpreter the files it has
// found, so the interpreter need not read the folder again for every tool; each tool still
// gets the very file the screen named.
TEST(Conversion, AFolderLeftAloneHandsItsNamesToTheInterpreter) {
    Rig rig;
    for (const char* name :
         {"Long name board 2.pcb", "Long name board 1.pcb", "Long name board 3.pcb"})
        rig.dir.WriteFile(std::string("V16/") + name, name);
    timespec now = {};
    clock_gettime(CLOCK_REALTIME, &now);
    ASSERT_TRUE(rig.dir.SetTime("V16", now.tv_sec - 60));
    rig.dir.WriteFile("handed-cmd",
                      "#!/bin/sh\n"
                      "echo \"$KELVORAN_DRIVE_NAMES\" >>\"" +
                          rig.dir.Join("HANDED.LOG") +
                          "\"\n"
                          "exec \"" +
                          rig.dir.Join("kelvoran-cmd") + "\" \"$@\"\n",
                      true);
    auto env = rig.Env();
    env["COMSPEC"] = rig.dir.Join("handed-cmd");
    auto s = rig.Convert(env);
    ASSERT_TRUE(s->WaitFor(DoneLine)) << s->ScreenText();
    LeaveFromPrompt(*s);

    const auto calls = rig.ToolCalls();
    ASSERT_EQ(calls.size(), 6u);
    const std::map<std::string, std::string> files = {{"LONGNA~1.PCB", "Long name board 1.pcb"},
                                                      {"LONGNA~2.PCB", "Long name board 2.pcb"},
                                                      {"LONGNA~3.PCB", "Long name board 3.pcb"}};
    for (size_t i = 0; i < calls.size(); i += 2) {
        ASSERT_EQ(calls[i][0], "PDIFOUT.EXE");
        // The alias the screen named for this file, and the host file behind it.
        const std::string heading =
            "   " + std::to_string(i / 2 + 1) + ". ФАЙЛ : " + rig.home + "V16\\";
        const size_t at = s->Output().find(heading);
        ASSERT_NE(at, std::string::npos) << heading;
        const std::string& host = files.at(s->Output().substr(at + heading.size(), 12));
        EXPECT_EQ(calls[i][1], rig.dir.Join("V16/" + host));
        EXPECT_EQ(calls[i][2], rig.dir.Join("ASCII/" + host));
    }
    // Each first step was handed the file behind its alias, in hexadecimal.
    std::stringstream handed(rig.dir.ReadFile("HANDED.LOG"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(handed, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 6u);
    for (size_t i = 0; i < calls.size(); i += 2) {
        std::string hex;
        char digits[3];
        for (unsigned char c : calls[i][1].substr(calls[i][1].rfind('/') + 1)) {
            snprintf(digits, sizeof digits, "%02x", c);
            hex += digits;
        }
        EXPECT_NE(lines[i].find(hex), std::string::npos) << lines[i];
    }
}

// Several long names share an alias stem, and the other folders hold files of their own that
// the folders' own numbering would give the same aliases: every output still comes from its
// own source and bears its source's host name, and nothing else is touched.
TEST(Conversion, OutputsKeepTheirSourcesHostNames) {
    Rig rig;
    const std::vector<std::string> sources = {"Power supply.sch", "Power supply 2.sch",
                                              "Power filter.sch", "BOARD.PCB"};
    for (const std::string& name : sources) rig.dir.WriteFile("V16/" + name, "source " + name);
    rig.dir.MakeDirectory("ASCII");
    rig.dir.MakeDirectory("V32");
    rig.dir.WriteFile("ASCII/Power station.sch", "older file");
    rig.dir.WriteFile("V32/POWERS~1.SCH", "output of an older run");
    auto s = rig.Convert();
    ASSERT_TRUE(s->WaitFor(DoneLine)) << s->ScreenText();
    LeaveFromPrompt(*s);
    for (const std::string& name : sources) {
        EXPECT_NE(rig.dir.ReadFile("ASCII/" + name).find("source " + name), std::string::npos)
            << name;
        const std::string converted = rig.dir.ReadFile("V32/" + name);
        EXPECT_NE(converted.find("PDIFIN.EXE stand-in"), std::string::npos) << name;
        EXPECT_NE(converted.find("source " + name), std::string::npos) << name;
    }
    EXPECT_EQ(rig.dir.ReadFile("ASCII/Power station.sch"), "older file");
    EXPECT_EQ(rig.dir.ReadFile("V32/POWERS~1.SCH"), "output of an older run");
    EXPECT_FALSE(rig.dir.Exists("ASCII/POWERS~1.SCH"));
    EXPECT_FALSE(rig.dir.Exists("V32/POWERS~2.SCH"));
}

TEST(Conversion, AKeyTypedDuringTheRunIsTakenByTheFinalPrompt) {
    Rig rig;
    rig.dir.WriteFile("V16/A.PCB", "a");
    auto env = rig.Env();
    env["KELVORAN_TOOL_SLEEP"] = "1";
    auto s = rig.Convert(env);
    ASSERT_TRUE(s->WaitFor("   1. ФАЙЛ"));
    s->Send("x");
    // The key waits; the final prompt takes it and the menu follows without another key.
    ASSERT_TRUE(s->WaitFor(MenuLastLine, std::chrono::seconds(30))) << s->ScreenText();
    EXPECT_NE(s->Output().find(DoneLine), std::string::npos);
    s->Send("\x1b");
    EXPECT_EQ(s->WaitExit().code, 0);
}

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
