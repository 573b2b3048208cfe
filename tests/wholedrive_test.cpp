// DOS tools on the whole drive C:, started from the program's menu with kelvoran-cmd as its
// interpreter: the tool finds every folder and file as on DOS, and what it changes lands when
// it ends by itself, or not at all.
//
// PDIFOUT.EXE is DRIVE.EXE, which carries out the lines of PDIFOUT.DO beside it and writes what
// each gave into its output; PDIFIN.EXE is the stand-in that copies its input to its output, so
// the report reaches V32.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "harness/dosform.h"
#include "harness/menu.h"
#include "harness/processes.h"
#include "harness/session.h"
#include "harness/settingsfile.h"

namespace {

using harness::DoneLine;
using harness::Session;
using namespace std::chrono_literals;

// The program and its tools in a folder PCAD of a scratch folder, so that the tool's "..\" is
// the scratch folder too; the interpreter's scratch folders in its own "tmp".
struct DriveRig {
    harness::TempFolder Dir;
    std::string Root = harness::DosPath(Dir.Path());
    std::string Program;
    std::string CmdProgram;

    DriveRig() {
        Dir.MakeDirectory("PCAD");
        Dir.MakeDirectory("PCAD/V16");
        Dir.MakeDirectory("tmp");
        Dir.MakeDirectory("home");
        Program = Dir.CopyProgram("", "PCAD/kelvoran");
        CmdProgram = Dir.CopyProgram(KELVORAN_CMD_BINARY, "kelvoran-cmd");
#ifdef DOS_STANDIN
        Dir.CopyProgram(DOS_DRIVE_TOOL, "PCAD/PDIFOUT.EXE");
        Dir.CopyProgram(DOS_STANDIN, "PCAD/PDIFIN.EXE");
#endif
    }

    std::map<std::string, std::string> Env(bool fresh) const {
        std::map<std::string, std::string> env = {
            {"COMSPEC", CmdProgram}, {"TMPDIR", Dir.Join("tmp")}, {"HOME", Dir.Join("home")}};
        if (fresh) env["KELVORAN_DOSBOX_FRESH"] = "1";
        return env;
    }

    std::unique_ptr<Session> Convert(const std::map<std::string, std::string>& env) {
        auto s = std::make_unique<Session>(
            harness::Options{.Program = Program, .Cwd = Dir.Join("PCAD"), .Env = env});
        harness::StartMenu(*s);
        s->Send("0");
        return s;
    }

    // Every file and folder of the scratch folder but "tmp" and "home", with its content.
    std::vector<std::string> State(const std::string& relative = "") const {
        std::vector<std::string> state;
        for (const std::string& name : Dir.Entries(relative)) {
            const std::string path = relative.empty() ? name : relative + "/" + name;
            if (path == "tmp" || path == "home") continue;
            if (std::filesystem::is_directory(Dir.Join(path))) {
                state.push_back(path + "/");
                for (const std::string& below : State(path)) state.push_back(below);
            } else {
                // The programs by their size: their bytes would only swell a failure's report.
                const std::string bytes = Dir.ReadFile(path);
                state.push_back(
                    path + "=" +
                    (bytes.size() < 1024 ? bytes : std::to_string(bytes.size()) + " bytes"));
            }
        }
        return state;
    }

    // No mount, no process and no scratch folder of the interpreter's left.
    void ExpectNothingLeft() const {
        const auto mounted = [&] {
            std::ifstream mounts("/proc/mounts");
            std::stringstream text;
            text << mounts.rdbuf();
            return text.str().find(Dir.Path()) != std::string::npos;
        };
        for (int i = 0; i < 1000; ++i) {
            if (std::filesystem::is_empty(Dir.Join("tmp")) &&
                harness::ProcessesNaming(Dir.Join("tmp")).empty() && !mounted())
                break;
            usleep(10000);
        }
        EXPECT_FALSE(mounted()) << "a mount is left";
        EXPECT_TRUE(std::filesystem::is_empty(Dir.Join("tmp"))) << "a scratch folder is left";
        EXPECT_TRUE(harness::ProcessesNaming(Dir.Join("tmp")).empty()) << "a process is left";
    }
};

#define NEED_DOS_TOOLS()                                                                \
    do {                                                                                \
        if (std::system("command -v dosbox >/dev/null 2>&1") != 0)                      \
            GTEST_SKIP() << "dosbox is not installed";                                  \
        if (access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/fuse here"; \
    } while (false)

#ifdef DOS_STANDIN

// Each row as on DOS, in the run's DOSBox and in a fresh one: a library in a folder beside the
// tool, a file elsewhere on C: (in a folder of lower-case host names), a log written there,
// "..\", a scratch file made, read and deleted, both kinds of directory search, a rename, a
// deletion, folders made and removed, a read-only file refused.
TEST(WholeDrive, ATrueDosToolFindsTheWholeDriveAsOnDos) {
    NEED_DOS_TOOLS();
    for (bool fresh : {false, true}) {
        DriveRig rig;
        const std::string other = rig.Root + "\\PCAD\\OTHER";
        rig.Dir.WriteFile("PCAD/V16/IN.PCB", "design\r\n");
        rig.Dir.MakeDirectory("PCAD/LIB");
        rig.Dir.WriteFile("PCAD/LIB/PARTS.LIB", "the parts\r\n");
        rig.Dir.MakeDirectory("PCAD/other");
        rig.Dir.WriteFile("PCAD/other/note.txt", "a note\r\n");
        rig.Dir.WriteFile("PCAD/gone.txt", "to go\r\n");
        rig.Dir.WriteFile("PCAD/ro.txt", "read-only\r\n");
        chmod(rig.Dir.Join("PCAD/ro.txt").c_str(), 0444);
        rig.Dir.MakeDirectory("PCAD/emptydir");
        rig.Dir.WriteFile("PCAD/PDIFOUT.DO",
                          "COPY\r\n"
                          "READ LIB\\PARTS.LIB\r\n"
                          "READ " +
                              other +
                              "\\NOTE.TXT\r\n"
                              "WRITE " +
                              other +
                              "\\TOOL.LOG logged\r\n"
                              "WRITE ..\\UP.TMP up\r\n"
                              "WRITE SCRATCH.$$$ scratch\r\n"
                              "READ SCRATCH.$$$\r\n"
                              "DEL SCRATCH.$$$\r\n"
                              "DIR LIB\\*.*\r\n"
                              "FCB *.DO\r\n"
                              "WRITE OLD.TMP old\r\n"
                              "REN OLD.TMP NEW.TMP\r\n"
                              "DEL GONE.TXT\r\n"
                              "MD MADE\r\n"
                              "WRITE MADE\\IN.TXT made\r\n"
                              "MD EMPTY2\r\n"
                              "RD EMPTY2\r\n"
                              "RD EMPTYDIR\r\n"
                              "APPEND RO.TXT more\r\n"
                              "DEL RO.TXT\r\n");
        auto s = rig.Convert(rig.Env(fresh));
        ASSERT_TRUE(s->WaitFor(DoneLine, 120s)) << s->ScreenText();
        harness::LeaveFromPrompt(*s);
        EXPECT_EQ(rig.Dir.ReadFile("PCAD/V32/IN.PCB"),
                  "design\r\n"
                  "READ LIB\\PARTS.LIB: the parts\r\n"
                  "READ " +
                      other +
                      "\\NOTE.TXT: a note\r\n"
                      "WRITE " +
                      other +
                      "\\TOOL.LOG logged: ok\r\n"
                      "WRITE ..\\UP.TMP up: ok\r\n"
                      "WRITE SCRATCH.$$$ scratch: ok\r\n"
                      "READ SCRATCH.$$$: scratch\r\n"
                      "DEL SCRATCH.$$$: ok\r\n"
                      "DIR LIB\\*.*: . .. PARTS.LIB\r\n"
                      "FCB *.DO: PDIFOUT.DO\r\n"
                      "WRITE OLD.TMP old: ok\r\n"
                      "REN OLD.TMP NEW.TMP: ok\r\n"
                      "DEL GONE.TXT: ok\r\n"
                      "MD MADE: ok\r\n"
                      "WRITE MADE\\IN.TXT made: ok\r\n"
                      "MD EMPTY2: ok\r\n"
                      "RD EMPTY2: ok\r\n"
                      "RD EMPTYDIR: ok\r\n"
                      "APPEND RO.TXT more: error 5\r\n"
                      // DOS says 5; DOSBox gives 2 for any deletion its host refuses.
                      "DEL RO.TXT: error 2\r\n")
            << (fresh ? "fresh" : "engine");
        EXPECT_EQ(rig.Dir.ReadFile("PCAD/other/TOOL.LOG"), "logged") << fresh;
        EXPECT_EQ(rig.Dir.ReadFile("UP.TMP"), "up") << fresh;
        EXPECT_EQ(rig.Dir.ReadFile("PCAD/NEW.TMP"), "old") << fresh;
        EXPECT_EQ(rig.Dir.ReadFile("PCAD/MADE/IN.TXT"), "made") << fresh;
        EXPECT_EQ(rig.Dir.ReadFile("PCAD/ro.txt"), "read-only\r\n") << fresh;
        for (const char* gone :
             {"PCAD/SCRATCH.$$$", "PCAD/OLD.TMP", "PCAD/gone.txt", "PCAD/EMPTY2", "PCAD/emptydir"})
            EXPECT_FALSE(rig.Dir.Exists(gone)) << gone << " " << fresh;
        rig.ExpectNothingLeft();
    }
}

// The pipes between the runner and the host are no files of the tools': a tool that goes
// looking for them on the runner's drive finds neither, so it can neither read the jobs nor
// write one, and the run goes on as if it had not looked.
TEST(WholeDrive, NoToolReachesTheRunnersChannel) {
    NEED_DOS_TOOLS();
    for (bool fresh : {false, true}) {
        DriveRig rig;
        rig.Dir.WriteFile("PCAD/V16/IN.PCB", "design\r\n");
        rig.Dir.WriteFile("PCAD/V16/TWO.PCB", "second\r\n");
        rig.Dir.WriteFile("PCAD/PDIFOUT.DO",
                          "COPY\r\n"
                          "READ Y:\\CHAN\r\n"
                          "READ Y:\\OUT\r\n"
                          "APPEND Y:\\CHAN 0000000000000000K\tC:\\\tC:\\X.EXE\t\r\n"
                          "APPEND Y:\\OUT x\r\n");
        auto s = rig.Convert(rig.Env(fresh));
        ASSERT_TRUE(s->WaitFor(DoneLine, 120s)) << s->ScreenText();
        harness::LeaveFromPrompt(*s);
        for (const char* name : {"IN.PCB", "TWO.PCB"}) {
            const std::string report = rig.Dir.ReadFile(std::string("PCAD/V32/") + name);
            EXPECT_NE(report.find("READ Y:\\CHAN: error 2"), std::string::npos) << report;
            EXPECT_NE(report.find("READ Y:\\OUT: error 2"), std::string::npos) << report;
            EXPECT_EQ(report.find(": ok"), std::string::npos) << report;
        }
        rig.ExpectNothingLeft();
    }
}

// A tool broken off with the break key, or the program killed, after it wrote, deleted,
// renamed and made a folder: nothing on the host changed, and nothing of the run is left.
TEST(WholeDrive, AToolBrokenOffOrKilledChangesNothing) {
    NEED_DOS_TOOLS();
    for (bool kill : {false, true}) {
        for (bool fresh : {false, true}) {
            DriveRig rig;
            rig.Dir.WriteFile("PCAD/V16/IN.PCB", "design\r\n");
            rig.Dir.WriteFile("PCAD/keep.txt", "kept\r\n");
            rig.Dir.WriteFile("PCAD/move.txt", "moved?\r\n");
            rig.Dir.WriteFile("PCAD/PDIFOUT.DO",
                              "WRITE KEEP.TXT overwritten\r\n"
                              "WRITE NEW.TXT new\r\n"
                              "WRITE ..\\UP.TMP up\r\n"
                              "REN MOVE.TXT MOVED.TXT\r\n"
                              "MD MADE\r\n"
                              "HANG\r\n");
            const std::vector<std::string> before = rig.State();
            auto s = rig.Convert(rig.Env(fresh));
            ASSERT_TRUE(s->WaitFor("Конвертация 16-разряд.", 60s)) << s->ScreenText();
            // The tool has done all but its last line once DOSBox runs it a while.
            bool running = false;
            for (int i = 0; i < 500 && !running; ++i) {
                for (const harness::Process& process : harness::Processes())
                    running = running ||
                              (process.Name == "dosbox" &&
                               process.CommandLine.find(rig.Dir.Join("tmp")) != std::string::npos);
                usleep(10000);
            }
            ASSERT_TRUE(running);
            sleep(2);
            if (kill) {
                ::kill(s->Pid(), SIGKILL);
                s->WaitExit();
            } else {
                s->Send("\x1c");
                ASSERT_TRUE(s->WaitFor(DoneLine, 60s)) << s->ScreenText();
                harness::LeaveFromPrompt(*s);
            }
            std::vector<std::string> after = rig.State();
            // The program's own settings file and the folders its start made (every default
            // folder that was not there before) are not the tool's.
            const auto startMade = [&](const std::string& entry) {
                if (entry.rfind("PCAD/Kelvoran.ini", 0) == 0) return true;
                for (const std::string& folder : harness::DefaultFolders()) {
                    const std::string made = "PCAD/" + folder;
                    const auto within = [&](const std::string& e) { return e.rfind(made, 0) == 0; };
                    if (within(entry) && std::none_of(before.begin(), before.end(), within))
                        return true;
                }
                return false;
            };
            std::erase_if(after, startMade);
            EXPECT_EQ(after, before)
                << (kill ? "killed" : "broken off") << " " << (fresh ? "fresh" : "engine");
            rig.ExpectNothingLeft();
        }
    }
}

// Where the whole drive cannot be served, the first tool of the run says so in one line and
// the run goes on with the narrow drive.
TEST(WholeDrive, WithoutItTheFirstToolSaysSoInOneLine) {
    NEED_DOS_TOOLS();
    DriveRig rig;
    rig.Dir.WriteFile("PCAD/V16/A.PCB", "design\r\n");
    rig.Dir.WriteFile("PCAD/V16/B.PCB", "design\r\n");
    rig.Dir.WriteFile("PCAD/PDIFOUT.DO", "COPY\r\n");
    std::map<std::string, std::string> env = rig.Env(false);
    env["KELVORAN_NARROW_DRIVE"] = "1";
    auto s = rig.Convert(env);
    ASSERT_TRUE(s->WaitFor(DoneLine, 120s)) << s->ScreenText();
    const std::string screen = s->ScreenText();
    const std::string line = "kelvoran-cmd: DOS tools see only their command's files on C:";
    EXPECT_NE(screen.find(line), std::string::npos) << screen;
    EXPECT_EQ(screen.find(line), screen.rfind(line)) << "said more than once\n" << screen;
    harness::LeaveFromPrompt(*s);
    EXPECT_EQ(rig.Dir.ReadFile("PCAD/V32/A.PCB"), "design\r\n");
    EXPECT_EQ(rig.Dir.ReadFile("PCAD/V32/B.PCB"), "design\r\n");
    rig.ExpectNothingLeft();
}

#endif

}  // namespace
