// The program under faults from outside: signals, a terminal that goes away, a home folder it
// may not write, and input file names made of every byte a host name can hold.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness/dosform.h"
#include "harness/menu.h"
#include "harness/session.h"

namespace {

using harness::DoneLine;
using harness::DosPath;
using harness::LeaveFromPrompt;
using harness::LeaveMenu;
using harness::MenuLastLine;
using harness::Session;
using harness::StartMenu;
using harness::TempFolder;
using namespace std::chrono_literals;

constexpr const char* ToolStarted = "slow tool started";

// The processes of a process group that still run (zombies waiting to be reaped do not).
std::vector<pid_t> LiveMembers(pid_t group) {
    std::vector<pid_t> members;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return members;
    while (dirent* entry = readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(atoi(entry->d_name));
        if (pid <= 0) continue;
        std::ifstream in(std::string("/proc/") + entry->d_name + "/stat");
        std::string stat((std::istreambuf_iterator<char>(in)), {});
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 1));
        char state = 0;
        pid_t parent = 0, pgrp = 0;
        fields >> state >> parent >> pgrp;
        if (pgrp == group && state != 'Z' && state != 'X') members.push_back(pid);
    }
    closedir(proc);
    return members;
}

// Waits until the group has no live process left; true when it came to that.
bool GroupEnds(pid_t group) {
    for (auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(20ms))
        if (LiveMembers(group).empty()) return true;
    return false;
}

// The pid of a child of `parent` running `name`, or -1 (waits a while for it to appear).
pid_t ChildNamed(pid_t parent, const std::string& name) {
    for (auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(10ms)) {
        DIR* proc = opendir("/proc");
        if (proc == nullptr) return -1;
        pid_t found = -1;
        while (dirent* entry = readdir(proc)) {
            const pid_t pid = static_cast<pid_t>(atoi(entry->d_name));
            if (pid <= 0) continue;
            std::ifstream in(std::string("/proc/") + entry->d_name + "/stat");
            std::string stat((std::istreambuf_iterator<char>(in)), {});
            const size_t open = stat.find('('), close = stat.rfind(')');
            if (open == std::string::npos || close == std::string::npos) continue;
            std::istringstream fields(stat.substr(close + 1));
            char state = 0;
            pid_t ppid = 0;
            fields >> state >> ppid;
            if (ppid == parent && stat.substr(open + 1, close - open - 1) == name) found = pid;
        }
        closedir(proc);
        if (found > 0) return found;
    }
    return -1;
}

bool Alive(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

struct FileState {
    std::string bytes;
    timespec modified{};
    bool operator==(const FileState& other) const {
        return bytes == other.bytes && modified.tv_sec == other.modified.tv_sec &&
               modified.tv_nsec == other.modified.tv_nsec;
    }
};

FileState StateOf(const TempFolder& dir, const std::string& name) {
    FileState state;
    state.bytes = dir.ReadFile(name);
    struct stat info {};
    if (stat(dir.Join(name).c_str(), &info) == 0) state.modified = info.st_mtim;
    return state;
}

// A folder with the program, kelvoran-cmd as the interpreter, tools that note their pid and
// then take a minute, and a settings file of its own (dated in the past, so that a rewrite
// would show in its time stamp too).
struct SlowRig {
    TempFolder dir;
    std::string program = dir.CopyProgram();
    std::string settings = "Dir16=V16\r\nDir32=V32\r\nDirASCII=ASCII\r\n";

    SlowRig() {
        dir.CopyProgram(KELVORAN_CMD_BINARY, "kelvoran-cmd");
        const std::string tool = "#!/bin/sh\necho $$ >>\"" + dir.Join("PIDS") + "\"\necho " +
                                 ToolStarted + "\nsleep 60\ncp \"$1\" \"$2\"\n";
        dir.WriteFile("PDIFOUT.EXE", tool, true);
        dir.WriteFile("PDIFIN.EXE", tool, true);
        dir.MakeDirectory("V16");
        dir.WriteFile("V16/BOARD1.PCB", "board\n");
        dir.WriteFile("Kelvoran.ini", settings);
        const timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
        utimensat(AT_FDCWD, dir.Join("Kelvoran.ini").c_str(), past, 0);
    }

    std::map<std::string, std::string> Env() const {
        return {{"COMSPEC", dir.Join("kelvoran-cmd")}};
    }

    std::vector<pid_t> ToolPids() const {
        std::vector<pid_t> pids;
        std::istringstream in(dir.ReadFile("PIDS"));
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
enum class Fault { Terminate, HangUpSignal, TerminalCloses };

struct FaultCase {
    const char* name;
    Moment moment;
    Fault fault;
};

class Faults : public testing::TestWithParam<FaultCase> {};

// The program in a pseudo-terminal whose master side the test can close, as a terminal
// emulator does when its window goes. Session keeps its terminal to the end, so this case
// starts the program itself.
struct HangUpRun {
    int master = -1;
    pid_t pid = -1;
    std::string output;

    HangUpRun(const std::string& program, const std::string& cwd,
              const std::map<std::string, std::string>& extra) {
        std::map<std::string, std::string> env = {{"PATH", "/usr/local/bin:/usr/bin:/bin"},
                                                  {"LANG", "C.UTF-8"},
                                                  {"LC_ALL", "C.UTF-8"},
                                                  {"TERM", "xterm"}};
        for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
            if (const char* value = getenv(name)) env[name] = value;
        for (const auto& [name, value] : extra) env[name] = value;
        std::vector<std::string> strings;
        for (const auto& [name, value] : env) strings.push_back(name + "=" + value);
        std::vector<char*> envp;
        for (auto& s : strings) envp.push_back(s.data());
        envp.push_back(nullptr);
        std::vector<std::string> arguments(std::begin(JobShell), std::end(JobShell));
        arguments.push_back(program);
        std::vector<char*> argv;
        for (auto& a : arguments) argv.push_back(a.data());
        argv.push_back(nullptr);
        winsize size = {};
        size.ws_row = 25;
        size.ws_col = 80;
        int slave = -1;
        if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) return;
        fcntl(master, F_SETFD, FD_CLOEXEC);
        pid = fork();
        if (pid == 0) {
            setsid();
            ioctl(slave, TIOCSCTTY, 0);
            dup2(slave, 0);
            dup2(slave, 1);
            dup2(slave, 2);
            if (slave > 2) close(slave);
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            for (int s = 1; s < NSIG; ++s) signal(s, SIG_DFL);
            if (chdir(cwd.c_str()) != 0) _exit(126);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        close(slave);
    }
    ~HangUpRun() {
        if (pid > 0) {
            kill(-pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (master >= 0) close(master);
    }

    bool WaitFor(const std::string& text) {
        for (auto end = std::chrono::steady_clock::now() + 20s;
             std::chrono::steady_clock::now() < end;) {
            if (output.find(text) != std::string::npos) return true;
            pollfd p = {master, POLLIN, 0};
            if (poll(&p, 1, 20) > 0) {
                char buffer[4096];
                const ssize_t n = read(master, buffer, sizeof buffer);
                if (n <= 0) return false;
                output.append(buffer, static_cast<size_t>(n));
            }
        }
        return false;
    }

    void CloseTerminal() {
        close(master);
        master = -1;
    }

    // True when the shell in front ended within the limit.
    bool WaitExit() {
        for (auto end = std::chrono::steady_clock::now() + 20s;
             std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(20ms)) {
            if (waitpid(pid, nullptr, WNOHANG) == pid) {
                pid = -1;
                return true;
            }
        }
        return false;
    }
};

TEST_P(Faults, EndTheProgramCleanly) {
    const FaultCase& c = GetParam();
    SlowRig rig;
    const FileState before = StateOf(rig.dir, "Kelvoran.ini");
    pid_t group = -1;

    if (c.fault == Fault::TerminalCloses) {
        HangUpRun run(rig.program, rig.dir.Path(), rig.Env());
        ASSERT_GT(run.pid, 0);
        ASSERT_TRUE(run.WaitFor(MenuLastLine)) << run.output;
        group = ChildNamed(run.pid, "kelvoran");
        ASSERT_GT(group, 0);
        if (c.moment == Moment::Run) {
            ASSERT_EQ(write(run.master, "0", 1), 1);
            ASSERT_TRUE(run.WaitFor(ToolStarted)) << run.output;
        }
        run.CloseTerminal();
        EXPECT_TRUE(run.WaitExit()) << "the shell outlived its terminal";
        EXPECT_TRUE(GroupEnds(group)) << "the program or a child outlived the terminal";
    } else {
        harness::Options options{.program = JobShell[0], .cwd = rig.dir.Path(), .env = rig.Env()};
        options.args = {JobShell[1], JobShell[2], rig.program};
        Session s(options);
        StartMenu(s);
        group = ChildNamed(s.Pid(), "kelvoran");
        ASSERT_GT(group, 0);
        if (c.moment == Moment::Run) {
            s.Send("0");
            ASSERT_TRUE(s.WaitFor(ToolStarted)) << s.ScreenText();
        }
        const int signal = c.fault == Fault::Terminate ? SIGTERM : SIGHUP;
        kill(group, signal);
        // The way the signal asks: the shell sees the program killed by it.
        EXPECT_TRUE(s.WaitFor("ended with " + std::to_string(128 + signal))) << s.ScreenText();
        EXPECT_TRUE(harness::SameMode(s.ModeNow(), s.ModeBefore())) << "terminal mode restored";
        EXPECT_TRUE(GroupEnds(group)) << "a child outlived the program";
    }
    for (pid_t tool : rig.ToolPids()) EXPECT_FALSE(Alive(tool)) << "tool " << tool;
    if (c.moment == Moment::Run) EXPECT_EQ(rig.ToolPids().size(), 1u);
    EXPECT_TRUE(StateOf(rig.dir, "Kelvoran.ini") == before) << "the settings file was touched";
    EXPECT_FALSE(rig.dir.Exists("ASCII/BOARD1.PCB")) << "the tool ran on after the program";
}

INSTANTIATE_TEST_SUITE_P(
    Faults, Faults,
    testing::Values(FaultCase{"TerminateAtTheMenu", Moment::Menu, Fault::Terminate},
                    FaultCase{"HangUpAtTheMenu", Moment::Menu, Fault::HangUpSignal},
                    FaultCase{"TerminalClosesAtTheMenu", Moment::Menu, Fault::TerminalCloses},
                    FaultCase{"TerminateDuringARun", Moment::Run, Fault::Terminate},
                    FaultCase{"HangUpDuringARun", Moment::Run, Fault::HangUpSignal},
                    FaultCase{"TerminalClosesDuringARun", Moment::Run, Fault::TerminalCloses}),
    [](const auto& info) { return std::string(info.param.name); });

// --- A home folder the program may not write -----------------------------------------------

// Root may write into any folder, so the program runs as an ordinary user there: the options
// that start it through setpriv as "nobody" when the tests run as root.
harness::Options AsOrdinaryUser(const std::string& program, const std::string& cwd) {
    harness::Options options{.program = program, .cwd = cwd};
    if (geteuid() != 0) return options;
    const passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr) return options;
    options.program = "/usr/bin/setpriv";
    options.args = {"--reuid=" + std::to_string(nobody->pw_uid),
                    "--regid=" + std::to_string(nobody->pw_gid), "--clear-groups", "--", program};
    return options;
}

std::vector<std::string> Entries(const std::string& path) {
    std::vector<std::string> names;
    DIR* directory = opendir(path.c_str());
    if (directory == nullptr) return names;
    while (dirent* entry = readdir(directory))
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
            names.push_back(entry->d_name);
    closedir(directory);
    std::sort(names.begin(), names.end());
    return names;
}

struct ReadOnlyHome : testing::Test {
    TempFolder dir;
    std::string program = dir.CopyProgram();

    void SetUp() override {
        if (geteuid() == 0 &&
            (getpwnam("nobody") == nullptr || access("/usr/bin/setpriv", X_OK) != 0))
            GTEST_SKIP() << "running as root without setpriv and a user nobody";
        chmod(program.c_str(), 0755);
    }
    void LockFolder() { ASSERT_EQ(chmod(dir.Path().c_str(), 0555), 0); }
};

TEST_F(ReadOnlyHome, WithoutASettingsFileGivesOnlyTheRuntimeErrorReport) {
    LockFolder();
    Session s(AsOrdinaryUser(program, dir.Path()));
    const harness::ExitStatus status = s.WaitExit();
    ASSERT_TRUE(status.ended);
    EXPECT_NE(status.code, 0);
    EXPECT_EQ(status.signal, 0);
    std::vector<std::string> shown;
    for (const std::string& row : s.Screen())
        if (!row.empty()) shown.push_back(row);
    ASSERT_EQ(shown.size(), 1u) << s.ScreenText();
    EXPECT_EQ(shown[0], "Runtime error " + std::to_string(status.code)) << s.ScreenText();
    EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"kelvoran"}) << "nothing made";
    EXPECT_TRUE(harness::SameMode(s.ModeNow(), s.ModeBefore()));
}

TEST_F(ReadOnlyHome, WithASettingsFileReadsItAndLeavesItAlone) {
    dir.WriteFile("Kelvoran.ini", "dir16=c:\\elsewhere\\in\r\ndir32=c:\\elsewhere\\out\r\n");
    chmod(dir.Join("Kelvoran.ini").c_str(), 0644);
    const timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
    utimensat(AT_FDCWD, dir.Join("Kelvoran.ini").c_str(), past, 0);
    const FileState before = StateOf(dir, "Kelvoran.ini");
    LockFolder();
    Session s(AsOrdinaryUser(program, dir.Path()));
    StartMenu(s);
    s.Send("1");
    ASSERT_TRUE(s.WaitFor("Нажмите на Enter ....")) << s.ScreenText();
    EXPECT_TRUE(s.WaitFor("Dir16=C:\\ELSEWHERE\\IN\\")) << s.ScreenText();
    EXPECT_TRUE(s.WaitFor("Dir32=C:\\ELSEWHERE\\OUT\\")) << s.ScreenText();
    EXPECT_TRUE(s.WaitFor("DirASCII=" + DosPath(dir.Path()) + "\\ASCII\\")) << s.ScreenText();
    LeaveFromPrompt(s);
    EXPECT_TRUE(StateOf(dir, "Kelvoran.ini") == before) << "the settings file was touched";
    EXPECT_EQ(Entries(dir.Path()), (std::vector<std::string>{"Kelvoran.ini", "kelvoran"}));
}

// A settings file the user may not read costs one message line, and the first menu replaces
// it: the message is written before the menu's clear and must reach the screen before it.
TEST_F(ReadOnlyHome, UnreadableSettingsFileMessageGivesWayToTheMenu) {
    dir.WriteFile("Kelvoran.ini", "dir16=c:\\elsewhere\r\n");
    chmod(dir.Join("Kelvoran.ini").c_str(), 0);
    LockFolder();
    Session s(AsOrdinaryUser(program, dir.Path()));
    StartMenu(s);
    EXPECT_NE(
        s.Output().find("Ошибка в настроечном файле : " + DosPath(dir.Path()) + "\\Kelvoran.ini\a"),
        std::string::npos);
    EXPECT_EQ(s.Row(1), "") << s.ScreenText();
    EXPECT_EQ(s.Row(8), "   КОНВЕРТАЦИЯ ФАЙЛОВ PCAD : 16-разрядные(4.5) -> 32-разрядные(8.5)")
        << s.ScreenText();
    EXPECT_EQ(s.Row(14), MenuLastLine) << s.ScreenText();
    EXPECT_EQ(s.Cursor(), (harness::Cursor{15, 1}));
    s.Send("\x1b");
    EXPECT_EQ(s.WaitExit().code, 0);
}

// --- A full disk ---------------------------------------------------------------------------

// A first start on a full disk ends with the run-time error report and leaves no settings
// file (nor a part of one under another name); the next start, with room, writes all of it.
// The disk is a small tmpfs, mounted in a mount namespace of the test's own.
TEST(Faults, AStartOnAFullDiskLeavesNoSettingsFileForTheNextToWrite) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small disk needs root";
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        GTEST_SKIP() << "no mount namespace of our own here";
    TempFolder dir;
    dir.MakeDirectory("disk");
    const std::string disk = dir.Join("disk");
    const auto programSize = std::filesystem::file_size(harness::KelvoranBinary());
    const std::string size = "size=" + std::to_string(programSize + 256 * 1024);
    if (mount("tmpfs", disk.c_str(), "tmpfs", 0, size.c_str()) != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here";
    struct Unmount {
        std::string path;
        ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
    } unmount{disk};
    const std::string program = disk + "/kelvoran";
    std::filesystem::copy_file(harness::KelvoranBinary(), program);
    // Whole pages first, then single bytes into the last one: not a byte is left.
    {
        const int fill = open((disk + "/filler").c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fill, 0);
        const std::vector<char> page(4096, 'f');
        while (write(fill, page.data(), page.size()) > 0) {
        }
        while (write(fill, "f", 1) > 0) {
        }
        close(fill);
    }
    const auto entries = [&] {
        std::vector<std::string> names = Entries(disk);
        names.erase(std::remove(names.begin(), names.end(), "filler"), names.end());
        return names;
    };

    Session full({.program = program, .cwd = disk});
    const harness::ExitStatus ended = full.WaitExit();
    ASSERT_TRUE(ended.ended);
    EXPECT_EQ(ended.code, 39);
    EXPECT_EQ(full.Row(1), "Runtime error 39") << full.ScreenText();
    EXPECT_EQ(entries(), std::vector<std::string>{"kelvoran"});
    EXPECT_TRUE(harness::SameMode(full.ModeNow(), full.ModeBefore()));

    std::filesystem::remove(disk + "/filler");
    Session room({.program = program, .cwd = disk});
    LeaveMenu(room);
    const size_t home = DosPath(disk).size() + 1;
    EXPECT_EQ(dir.ReadFile("disk/Kelvoran.ini").size(), 331 + 3 * home);
    EXPECT_EQ(entries(),
              (std::vector<std::string>{"ASCII", "Kelvoran.ini", "V16", "V32", "kelvoran"}));
}

// --- Input names of every byte --------------------------------------------------------------

// Every byte a host name may hold (1 to 255 but "/"), in runs of consecutive bytes and one by
// one after a "k", so neighbours meet in the same alias stem and as case variants ("kA",
// "ka"). Each file
// holds its own number, which the tools write down as they read it.
TEST(Faults, NamesOfEveryByteEachReachTheirOwnFile) {
    TempFolder dir;
    const std::string program = dir.CopyProgram();
    dir.CopyProgram(KELVORAN_CMD_BINARY, "kelvoran-cmd");
    const std::string log = dir.Join("READ.LOG");
    dir.WriteFile("PDIFOUT.EXE",
                  "#!/bin/sh\n{ cat \"$1\"; echo; } >>\"" + log + "\"\ncp \"$1\" \"$2\"\n", true);
    dir.WriteFile("PDIFIN.EXE", "#!/bin/sh\ncp \"$1\" \"$2\"\n", true);
    dir.MakeDirectory("V16");

    std::vector<std::string> names;
    std::string run;
    for (int byte = 1; byte <= 255; ++byte) {
        if (byte == '/') continue;
        run.push_back(static_cast<char>(byte));
        if (run.size() == 16 || byte == 255) {
            names.push_back(run);
            run.clear();
        }
        names.push_back(std::string("k") + static_cast<char>(byte));
    }
    std::map<std::string, std::string> contentOf;
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string content = "file " + std::to_string(i + 1);
        std::ofstream(dir.Join("V16/" + names[i]), std::ios::binary) << content;
        contentOf[names[i]] = content;
    }
    // What the search meets, in the directory's own order: plain files whose names do not
    // start with a dot (those are hidden).
    std::vector<std::string> expected;
    DIR* directory = opendir(dir.Join("V16").c_str());
    ASSERT_NE(directory, nullptr);
    while (dirent* entry = readdir(directory)) {
        const std::string name = entry->d_name;
        if (contentOf.count(name) != 0 && name[0] != '.') expected.push_back(contentOf[name]);
    }
    closedir(directory);

    Session s({.program = program,
               .cwd = dir.Path(),
               .env = {{"COMSPEC", dir.Join("kelvoran-cmd")}},
               .rows = 25,
               .cols = 80});
    StartMenu(s);
    s.Send("0");
    ASSERT_TRUE(s.WaitFor(DoneLine, 120s)) << s.ScreenText();
    LeaveFromPrompt(s);

    // Each numbered file was either handed to the first tool, as itself, or skipped with a
    // report: the tool calls follow the numbering.
    const std::string& out = s.Output();
    std::vector<bool> skipped;
    for (size_t at = out.find(". ФАЙЛ : "); at != std::string::npos;) {
        const size_t next = out.find(". ФАЙЛ : ", at + 1);
        const std::string part =
            out.substr(at, next == std::string::npos ? std::string::npos : next - at);
        skipped.push_back(part.find("шаг не выполнен") != std::string::npos);
        at = next;
    }
    ASSERT_EQ(skipped.size(), expected.size()) << "every plain file is numbered once";
    std::vector<std::string> read;
    std::istringstream in(dir.ReadFile("READ.LOG"));
    for (std::string line; std::getline(in, line);) read.push_back(line);
    size_t call = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        if (skipped[i]) continue;
        ASSERT_LT(call, read.size()) << "file " << i + 1 << " was never read";
        EXPECT_EQ(read[call], expected[i]) << "entry " << i + 1 << " handed the tool another file";
        ++call;
    }
    EXPECT_EQ(call, read.size());
    EXPECT_EQ(std::count(skipped.begin(), skipped.end(), true), 0) << "no name needs a skip";
}

}  // namespace
