// The served drive, mounted in a scratch folder and driven through POSIX calls as DOSBox
// drives it.
#include "tools/kelvoran-cmd/driveserver.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "harness/tempfolder.h"
#include "platform/posix/driveview/dirnames.h"
#include "tools/kelvoran-cmd/engine.h"
#include "tools/kelvoran-cmd/scratch.h"
#include "tools/kelvoran-cmd/servednames.h"

namespace {

class ServedDrive : public ::testing::Test {
protected:
    void SetUp() override {
        folder_.MakeDirectory("host");
        folder_.MakeDirectory("c");
        std::string error;
        if (!server_.Mount(folder_.Join("c"), error)) GTEST_SKIP() << "no FUSE here: " << error;
    }

    void TearDown() override { server_.Unmount(); }

    // The path on the mount of a host path inside the scratch folder's "host".
    std::string Served(const std::string& relative) {
        DriveForgetNames();
        std::string shown = ShownPath(folder_.Join("host"));
        std::string path = folder_.Join("c");
        for (char c : shown.substr(2)) path.push_back(c == '\\' ? '/' : c);
        return relative.empty() ? path : path + "/" + relative;
    }

    std::vector<std::string> Listed(const std::string& relative) {
        std::vector<std::string> names;
        DIR* directory = opendir(Served(relative).c_str());
        if (directory == nullptr) return {"(cannot list)"};
        while (dirent* entry = readdir(directory)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(directory);
        std::sort(names.begin(), names.end());
        return names;
    }

    static std::string ReadAll(const std::string& path) {
        const int fd = open(path.c_str(), O_RDONLY);
        if (fd < 0) return "(cannot open: " + std::to_string(errno) + ")";
        std::string bytes;
        char buffer[4096];
        for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;)
            bytes.append(buffer, static_cast<size_t>(got));
        close(fd);
        return bytes;
    }

    // Writes a file through the mount as a DOS program writes one; the errno of the first
    // failure, or 0.
    static int WriteAll(const std::string& path, const std::string& bytes, int flags) {
        const int fd = open(path.c_str(), O_WRONLY | flags, 0666);
        if (fd < 0) return errno;
        int error = 0;
        for (size_t done = 0; done < bytes.size() && error == 0;) {
            const ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
            if (put <= 0) error = put < 0 ? errno : EIO;
            if (put > 0) done += static_cast<size_t>(put);
        }
        close(fd);
        return error;
    }

    // Every entry under the scratch folder's "host" with its content, to show nothing changed.
    std::vector<std::string> HostState(const std::string& relative = "host") {
        std::vector<std::string> state;
        for (const std::string& name : folder_.Entries(relative)) {
            const std::string path = relative + "/" + name;
            struct stat info;
            lstat(folder_.Join(path).c_str(), &info);
            if (S_ISDIR(info.st_mode)) {
                state.push_back(path + "/");
                for (const std::string& below : HostState(path)) state.push_back(below);
            } else {
                state.push_back(path + "=" + folder_.ReadFile(path));
            }
        }
        return state;
    }

    harness::TempFolder folder_;
    DriveServer server_;
};

TEST_F(ServedDrive, ListsTheDosNamesOfEveryFolder) {
    folder_.WriteFile("host/foo.pcb", "foo");
    folder_.WriteFile("host/Power supply.sch", "power");
    folder_.WriteFile("host/\xD0\xBF\xD0\xBB\xD0\xB0\xD1\x82\xD0\xB0.pcb", "plata");
    folder_.WriteFile("host/.hidden", "hidden");
    folder_.MakeDirectory("host/lib");
    folder_.WriteFile("host/lib/parts.lib", "parts");
    EXPECT_EQ(Listed(""), (std::vector<std::string>{"FOO.PCB", "LIB", "POWERS~1.SCH", "~KV1.PCB"}));
    struct {
        const char* shown;
        const char* bytes;
    } const reads[] = {{"FOO.PCB", "foo"},        {"foo.pcb", "foo"},
                       {"POWERS~1.SCH", "power"}, {"~KV1.PCB", "plata"},
                       {"HIDDEN~1", "hidden"},    {"LIB/PARTS.LIB", "parts"},
                       {"lib/Parts.Lib", "parts"}};
    for (const auto& read : reads) EXPECT_EQ(ReadAll(Served(read.shown)), read.bytes) << read.shown;
}

TEST_F(ServedDrive, HidesItsOwnMountPointAndShowsTheRestOfItsFolder) {
    folder_.MakeDirectory("temp");
    std::string scratch = Served("");
    scratch.resize(scratch.rfind('/'));
    std::vector<std::string> names;
    DIR* directory = opendir(scratch.c_str());
    ASSERT_NE(directory, nullptr);
    while (dirent* entry = readdir(directory)) names.emplace_back(entry->d_name);
    closedir(directory);
    EXPECT_EQ(std::count(names.begin(), names.end(), "C"), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), "TEMP"), 1);
    struct stat info;
    EXPECT_NE(stat((scratch + "/C").c_str(), &info), 0);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(ServedDrive, ShowsWhatTheHostChangesAtOnce) {
    EXPECT_EQ(Listed(""), std::vector<std::string>{});
    folder_.WriteFile("host/new.txt", "one");
    EXPECT_EQ(Listed(""), std::vector<std::string>{"NEW.TXT"});
    EXPECT_EQ(ReadAll(Served("NEW.TXT")), "one");
    folder_.WriteFile("host/new.txt", "two, longer");
    EXPECT_EQ(ReadAll(Served("NEW.TXT")), "two, longer");
    unlink(folder_.Join("host/new.txt").c_str());
    EXPECT_EQ(Listed(""), std::vector<std::string>{});
}

// DOSBox kept on the server's processor: each request is served while the client waits for
// it there, and what the host changes still shows at once.
TEST_F(ServedDrive, ServesAClientKeptOnItsProcessor) {
    cpu_set_t before;
    ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    server_.ServeBeside(getpid());
    cpu_set_t now;
    ASSERT_EQ(sched_getaffinity(0, sizeof now, &now), 0);
    EXPECT_EQ(CPU_COUNT(&now), 1);
    folder_.WriteFile("host/near.txt", "one");
    EXPECT_EQ(ReadAll(Served("NEAR.TXT")), "one");
    folder_.WriteFile("host/near.txt", "two, longer");
    EXPECT_EQ(ReadAll(Served("NEAR.TXT")), "two, longer");
    EXPECT_EQ(WriteAll(Served("MADE.TXT"), "made", O_CREAT | O_TRUNC), 0);
    EXPECT_EQ(ReadAll(Served("MADE.TXT")), "made");
    std::vector<std::string> failures;
    EXPECT_TRUE(server_.Commit(failures));
    EXPECT_EQ(folder_.ReadFile("host/MADE.TXT"), "made");
    sched_setaffinity(0, sizeof before, &before);
}

// What the kernel learnt in one tool it keeps for the next where the host left it as it was;
// what the host changed between the two, the next tool finds, by a look at its attributes alone
// as by a read.
TEST_F(ServedDrive, WhatTheHostChangesBetweenTwoToolsIsWhatTheNextFinds) {
    const auto size = [&](const std::string& shown) {
        struct stat info;
        return stat(Served(shown).c_str(), &info) == 0 ? static_cast<long>(info.st_size) : -1L;
    };
    struct Case {
        const char* Name;
        std::function<void()> Before;     // on the host
        std::function<void()> FirstTool;  // through the drive
        std::function<void()> Between;    // on the host
        const char* Shown;
        long Size;  // what the next tool finds by a look: -1 for missing
        const char* Content;
    };
    const std::vector<Case> cases = {
        {"looked for in vain, then made by the host", [] {}, [&] { size("MADE.TXT"); },
         [&] { folder_.WriteFile("host/made.txt", "made"); }, "MADE.TXT", 4, "made"},
        {"seen, then removed by the host", [&] { folder_.WriteFile("host/gone.txt", "gone"); },
         [&] { size("GONE.TXT"); }, [&] { unlink(folder_.Join("host/gone.txt").c_str()); },
         "GONE.TXT", -1, nullptr},
        {"seen, then written longer in place",
         [&] { folder_.WriteFile("host/grow.txt", "one"); }, [&] { size("GROW.TXT"); },
         [&] {
             const int fd = open(folder_.Join("host/grow.txt").c_str(), O_WRONLY | O_APPEND);
             EXPECT_EQ(write(fd, ", two", 5), 5);
             close(fd);
         },
         "GROW.TXT", 8, "one, two"},
        {"read, then replaced by another file",
         [&] { folder_.WriteFile("host/swap.txt", "old"); }, [&] { ReadAll(Served("SWAP.TXT")); },
         [&] {
             folder_.WriteFile("host/swap.new", "new, longer");
             rename(folder_.Join("host/swap.new").c_str(), folder_.Join("host/swap.txt").c_str());
         },
         "SWAP.TXT", 11, "new, longer"},
        {"in a folder looked into, made by the host",
         [&] { folder_.MakeDirectory("host/sub"); }, [&] { size("SUB/ONE.TXT"); },
         [&] { folder_.WriteFile("host/sub/two.txt", "two"); }, "SUB/TWO.TXT", 3, "two"},
        {"written by the tool, then changed by the host", [] {},
         [&] { EXPECT_EQ(WriteAll(Served("OUT.TXT"), "tool", O_CREAT | O_TRUNC), 0); },
         [&] { folder_.WriteFile("host/OUT.TXT", "the host's"); }, "OUT.TXT", 10, "the host's"},
        {"the first of many seen, then written longer in place",
         [&] {
             folder_.MakeDirectory("host/many");
             for (int i = 0; i < 40; ++i)
                 folder_.WriteFile("host/many/M" + std::to_string(i) + ".TXT", "one");
         },
         [&] {
             for (int i = 0; i < 40; ++i) size("MANY/M" + std::to_string(i) + ".TXT");
             // A tool that looks at none of them comes between.
             server_.Forget();
         },
         [&] { folder_.WriteFile("host/many/M0.TXT", "one, two"); }, "MANY/M0.TXT", 8,
         "one, two"},
        {"deleted by the tool, then made again by the host",
         [&] { folder_.WriteFile("host/again.txt", "first"); },
         [&] { EXPECT_EQ(unlink(Served("AGAIN.TXT").c_str()), 0); },
         [&] { folder_.WriteFile("host/again.txt", "second"); }, "AGAIN.TXT", 6, "second"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        c.Before();
        server_.Forget();
        c.FirstTool();
        std::vector<std::string> failures;
        EXPECT_TRUE(server_.Commit(failures));
        c.Between();
        server_.Forget();
        EXPECT_EQ(size(c.Shown), c.Size);
        if (c.Content != nullptr) EXPECT_EQ(ReadAll(Served(c.Shown)), c.Content);
        EXPECT_TRUE(server_.Commit(failures));
    }
}

// Between two tools the host removes a file the first one opened: the next one makes it anew.
TEST_F(ServedDrive, AFileTheHostRemovedBeforeTheNextToolCanBeMadeAgain) {
    folder_.WriteFile("host/again.txt", "one");
    EXPECT_EQ(ReadAll(Served("AGAIN.TXT")), "one");
    unlink(folder_.Join("host/again.txt").c_str());
    server_.Forget();
    EXPECT_EQ(WriteAll(Served("AGAIN.TXT"), "two", O_CREAT | O_TRUNC), 0);
    std::vector<std::string> failures;
    EXPECT_TRUE(server_.Commit(failures));
    EXPECT_EQ(folder_.ReadFile("host/AGAIN.TXT"), "two");
}

TEST_F(ServedDrive, HoldsEveryChangeBackUntilItIsCommitted) {
    folder_.WriteFile("host/old.txt", "old");
    folder_.WriteFile("host/gone.txt", "gone");
    folder_.WriteFile("host/moved.txt", "moved");
    folder_.MakeDirectory("host/empty");
    folder_.MakeDirectory("host/other");
    const std::vector<std::string> before = HostState();

    EXPECT_EQ(WriteAll(Served("OLD.TXT"), "new content", O_TRUNC), 0);
    EXPECT_EQ(WriteAll(Served("OTHER/LOG.TXT"), "log", O_CREAT | O_TRUNC), 0);
    EXPECT_EQ(WriteAll(Served("../UP.TMP"), "up", O_CREAT | O_TRUNC), 0);
    EXPECT_EQ(unlink(Served("GONE.TXT").c_str()), 0);
    EXPECT_EQ(rename(Served("MOVED.TXT").c_str(), Served("OTHER/THERE.TXT").c_str()), 0);
    EXPECT_EQ(mkdir(Served("MADE").c_str(), 0777), 0);
    EXPECT_EQ(WriteAll(Served("MADE/IN.TXT"), "in", O_CREAT | O_TRUNC), 0);
    EXPECT_EQ(rmdir(Served("EMPTY").c_str()), 0);
    // The tool sees its own changes; the host none of them.
    EXPECT_EQ(ReadAll(Served("OLD.TXT")), "new content");
    EXPECT_EQ(ReadAll(Served("OTHER/THERE.TXT")), "moved");
    EXPECT_EQ(ReadAll(Served("MADE/IN.TXT")), "in");
    EXPECT_EQ(Listed(""), (std::vector<std::string>{"MADE", "OLD.TXT", "OTHER"}));
    EXPECT_EQ(Listed("OTHER"), (std::vector<std::string>{"LOG.TXT", "THERE.TXT"}));
    EXPECT_EQ(HostState(), before);
    EXPECT_FALSE(folder_.Exists("UP.TMP"));

    std::vector<std::string> failures;
    EXPECT_TRUE(server_.Commit(failures));
    EXPECT_EQ(failures, std::vector<std::string>{});
    EXPECT_EQ(HostState(), (std::vector<std::string>{
                               "host/MADE/",
                               "host/MADE/IN.TXT=in",
                               "host/old.txt=new content",
                               "host/other/",
                               "host/other/LOG.TXT=log",
                               "host/other/THERE.TXT=moved",
                           }));
    EXPECT_EQ(folder_.ReadFile("UP.TMP"), "up");
}

TEST_F(ServedDrive, DroppedChangesLeaveTheHostAsItWas) {
    folder_.WriteFile("host/old.txt", "old");
    folder_.WriteFile("host/gone.txt", "gone");
    folder_.MakeDirectory("host/empty");
    const std::vector<std::string> before = HostState();
    EXPECT_EQ(WriteAll(Served("OLD.TXT"), "rewritten", O_TRUNC), 0);
    EXPECT_EQ(WriteAll(Served("NEW.TXT"), "new", O_CREAT), 0);
    EXPECT_EQ(unlink(Served("GONE.TXT").c_str()), 0);
    EXPECT_EQ(rename(Served("OLD.TXT").c_str(), Served("RENAMED.TXT").c_str()), 0);
    EXPECT_EQ(rmdir(Served("EMPTY").c_str()), 0);
    EXPECT_EQ(mkdir(Served("MADE").c_str(), 0777), 0);
    server_.Drop();
    EXPECT_EQ(HostState(), before);
    EXPECT_EQ(Listed(""), (std::vector<std::string>{"EMPTY", "GONE.TXT", "OLD.TXT"}));
}

TEST_F(ServedDrive, AScratchFileMadeReadAndDeletedLeavesNothing) {
    const std::string scratch = Served("SCRATCH.$$$");
    EXPECT_EQ(WriteAll(scratch, "scratch", O_CREAT | O_TRUNC), 0);
    EXPECT_EQ(ReadAll(scratch), "scratch");
    EXPECT_EQ(unlink(scratch.c_str()), 0);
    std::vector<std::string> failures;
    EXPECT_TRUE(server_.Commit(failures));
    EXPECT_EQ(HostState(), std::vector<std::string>{});
}

TEST_F(ServedDrive, RefusesToWriteOrDeleteAReadOnlyFileWhoeverRunsIt) {
    folder_.WriteFile("host/locked.txt", "locked");
    chmod(folder_.Join("host/locked.txt").c_str(), 0444);
    for (int flags : {O_WRONLY, O_RDWR, O_WRONLY | O_TRUNC}) {
        errno = 0;
        EXPECT_LT(open(Served("LOCKED.TXT").c_str(), flags), 0) << flags;
        EXPECT_EQ(errno, EACCES) << flags;
    }
    EXPECT_NE(unlink(Served("LOCKED.TXT").c_str()), 0);
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(ReadAll(Served("LOCKED.TXT")), "locked");
    std::vector<std::string> failures;
    EXPECT_TRUE(server_.Commit(failures));
    EXPECT_EQ(folder_.ReadFile("host/locked.txt"), "locked");
}

TEST_F(ServedDrive, AnOutputIsMadeUnderTheNameItIsBoundTo) {
    folder_.MakeDirectory("host/v32");
    const std::string v32 = folder_.Join("host/v32");
    server_.Bind(v32, "POWERS~1.SCH", "Power supply.sch");
    EXPECT_EQ(WriteAll(Served("V32/POWERS~1.SCH"), "out", O_CREAT | O_TRUNC), 0);
    std::vector<std::string> failures;
    EXPECT_TRUE(server_.Commit(failures));
    EXPECT_EQ(folder_.ReadFile("host/v32/Power supply.sch"), "out");
}

TEST_F(ServedDrive, AFileCutShortByTheDiskIsNeverPutInPlace) {
    // A small disk of its own, where one is allowed.
    folder_.MakeDirectory("host/small");
    const std::string small = folder_.Join("host/small");
    if (mount("kelvoran-test", small.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "no small disk can be mounted here";
    folder_.WriteFile("host/small/out.pcb", "the old output");
    const int error = WriteAll(Served("SMALL/OUT.PCB"), std::string(200000, 'x'), O_TRUNC);
    std::vector<std::string> failures;
    const bool committed = server_.Commit(failures);
    const std::string kept = folder_.ReadFile("host/small/out.pcb");
    const std::vector<std::string> left = folder_.Entries("host/small");
    umount2(small.c_str(), MNT_DETACH);
    EXPECT_EQ(error, ENOSPC);
    EXPECT_FALSE(committed);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(failures[0].find("out.pcb"), std::string::npos) << failures[0];
    EXPECT_EQ(kept, "the old output");
    EXPECT_EQ(left, std::vector<std::string>{"out.pcb"});
}

// A run's folder found with a drive still mounted in it (its server gone without its watcher)
// is removed without going into the drive, which shows the whole disk.
TEST_F(ServedDrive, RemovingAFolderNeverGoesIntoADriveMountedThere) {
    folder_.WriteFile("host/precious.txt", "precious");
    const int fd = open(folder_.Path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    RemoveTreeAt(fd, "c");
    close(fd);
    EXPECT_FALSE(folder_.Exists("c"));
    server_.Unmount();
    EXPECT_EQ(folder_.ReadFile("host/precious.txt"), "precious");
}

TEST_F(ServedDrive, UnmountingLeavesNoMountBehind) {
    server_.Unmount();
    struct stat mount, folder;
    ASSERT_EQ(stat(folder_.Join("c").c_str(), &mount), 0);
    ASSERT_EQ(stat(folder_.Path().c_str(), &folder), 0);
    EXPECT_EQ(mount.st_dev, folder.st_dev);
}

}  // namespace

namespace {

// The served drive under a real DOSBox: what the host changes between two tools is what the
// next one lists; where nothing changed but through DOSBox, DOSBox keeps what it read.
// A folder DOSBox has read is read again before the next tool when the host changed what it
// lists, and only then: a hidden name made or removed there (a user's dot file beside the
// folders of a conversion, say) leaves it, and all DOSBox knows below it, as it was.
TEST_F(ServedDrive, AFolderIsReadAgainOnlyWhenWhatItListsChanged) {
    folder_.MakeDirectory("host/list");
    folder_.WriteFile("host/list/FIRST.TXT", "1");
    const std::string dos = ShownPath(folder_.Join("host/list")) + "\r\n";
    struct Step {
        const char* Makes;    // a file the host makes there, or
        const char* Removes;  // one it removes
        bool ReadAgain;
    };
    const Step steps[] = {
        {".hidden", nullptr, false},
        {nullptr, ".hidden", false},
        {"SECOND.TXT", nullptr, true},
        {nullptr, "FIRST.TXT", true},
    };
    for (const Step& step : steps) {
        const std::string what = step.Makes != nullptr ? step.Makes : step.Removes;
        ASSERT_NE(Listed("list"), std::vector<std::string>{"(cannot list)"}) << what;
        std::string forget;
        server_.NeedsRescan(forget);
        // Time stamps a tick apart.
        usleep(20000);
        if (step.Makes != nullptr) folder_.WriteFile(std::string("host/list/") + step.Makes, "x");
        if (step.Removes != nullptr)
            unlink(folder_.Join(std::string("host/list/") + step.Removes).c_str());
        const bool whole = server_.NeedsRescan(forget);
        const bool named = forget.find(dos) != std::string::npos;
        if (step.ReadAgain)
            EXPECT_TRUE(whole || named) << what;
        else
            EXPECT_FALSE(named) << what;
    }
}

TEST_F(ServedDrive, DosBoxListsWhatTheHostChangedBetweenTwoTools) {
    const std::string programs = KELVORAN_DOS_PROGRAMS;
    EngineSettings settings;
    settings.Binary = "/usr/bin/dosbox";
    if (programs.empty() || access((programs + "/DRIVE.EXE").c_str(), R_OK) != 0 ||
        access(settings.Binary.c_str(), X_OK) != 0)
        GTEST_SKIP() << "no DOSBox or no DOS programs here";
    folder_.WriteFile("host/DRIVE.EXE", harness::ReadFileAt(programs + "/DRIVE.EXE"));
    folder_.WriteFile("host/DRIVE.DO", "DIR LIST\\*.*\r\nWRITE LIST\\MADE.TXT made\r\n");
    folder_.WriteFile("host/IN.TXT", "in");
    folder_.MakeDirectory("host/list");
    folder_.WriteFile("host/list/first.txt", "1");
    Engine engine;
    std::string error;
    ASSERT_TRUE(StartEngine(settings, folder_.Path(), engine, error)) << error;
    const std::string dos = ShownPath(folder_.Join("host"));
    struct Step {
        const char* HostMakes;  // before the tool
        const char* Listed;
    };
    // (Others may change /tmp, above the folder, between two steps: DOSBox then reads the
    // drive anew in any case.)
    const Step steps[] = {
        {"", "DIR LIST\\*.*: . .. FIRST.TXT\r\n"},
        {"", "DIR LIST\\*.*: . .. FIRST.TXT MADE.TXT\r\n"},
        {"host/list/second.txt", "DIR LIST\\*.*: . .. FIRST.TXT MADE.TXT SECOND.TXT\r\n"},
    };
    int number = 0;
    for (const Step& step : steps) {
        if (*step.HostMakes != '\0') folder_.WriteFile(step.HostMakes, "host");
        server_.Forget();
        Job job{dos, dos + "\\DRIVE.EXE", " IN.TXT OUT" + std::to_string(++number) + ".TXT"};
        job.Rescan = server_.NeedsRescan(job.Forget);
        if (*step.HostMakes != '\0') EXPECT_TRUE(job.Rescan || !job.Forget.empty()) << number;
        const JobResult result = RunJob(engine, job, nullptr, -1, nullptr);
        EXPECT_EQ(result.Code, 0) << number;
        std::vector<std::string> failures;
        EXPECT_TRUE(server_.Commit(failures)) << number;
        const std::string report = folder_.ReadFile("host/OUT" + std::to_string(number) + ".TXT");
        EXPECT_EQ(report.substr(0, report.find("WRITE")), step.Listed) << number;
    }
    StopEngine(engine);
}

}  // namespace

namespace {

// A real DOSBox on the served drive, running DRIVE.EXE with the lines `script` as one tool;
// its report, or why there is none.
class ServedToDosBox : public ServedDrive {
protected:
    void SetUp() override {
        ServedDrive::SetUp();
        if (IsSkipped()) return;
        const std::string programs = KELVORAN_DOS_PROGRAMS;
        settings_.Binary = "/usr/bin/dosbox";
        if (programs.empty() || access((programs + "/DRIVE.EXE").c_str(), R_OK) != 0 ||
            access(settings_.Binary.c_str(), X_OK) != 0)
            GTEST_SKIP() << "no DOSBox or no DOS programs here";
        folder_.WriteFile("host/DRIVE.EXE", harness::ReadFileAt(programs + "/DRIVE.EXE"));
        std::string error;
        ASSERT_TRUE(StartEngine(settings_, folder_.Path(), engine_, error)) << error;
        started_ = true;
    }

    void TearDown() override {
        if (started_) StopEngine(engine_);
        ServedDrive::TearDown();
    }

    // Runs the tool as the interpreter does: the kernel and DOSBox forget what changed first;
    // its changes put in place after, their failures in `failures`.
    std::string Tool(const std::string& script, std::vector<std::string>& failures) {
        folder_.WriteFile("host/DRIVE.DO", script);
        server_.Forget();
        const std::string dos = ShownPath(folder_.Join("host"));
        Job job{dos, dos + "\\DRIVE.EXE", " IN.TXT OUT.TXT"};
        job.Rescan = server_.NeedsRescan(job.Forget);
        const JobResult result = RunJob(engine_, job, nullptr, -1, nullptr);
        if (result.Code != 0) return "(the tool ended with " + std::to_string(result.Code) + ")";
        server_.Commit(failures);
        return folder_.ReadFile("host/OUT.TXT");
    }

    EngineSettings settings_;
    Engine engine_;
    bool started_ = false;
};

// DOSBox writes a DOS file through a buffer: a write that does not fit on the disk still
// comes back short to the tool, at the write that fills the buffer, and what it wrote is never
// put in place.
TEST_F(ServedToDosBox, AWriteThatDoesNotFitComesBackShortToTheTool) {
    folder_.MakeDirectory("host/small");
    const std::string small = folder_.Join("host/small");
    if (mount("kelvoran-test", small.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "no small disk can be mounted here";
    folder_.WriteFile("host/small/full.pcb", "the old output");
    std::vector<std::string> failures;
    const std::string report = Tool("FILL SMALL\\FULL.PCB 256\r\n", failures);
    const std::string kept = folder_.ReadFile("host/small/full.pcb");
    const std::vector<std::string> left = folder_.Entries("host/small");
    umount2(small.c_str(), MNT_DETACH);
    const std::string head = "FILL SMALL\\FULL.PCB 256: wrote ";
    ASSERT_EQ(report.compare(0, head.size(), head), 0) << report;
    const size_t wrote = std::stoul(report.substr(head.size()));
    EXPECT_LE(wrote, 64u << 10) << report;
    EXPECT_NE(report.find(" short\r\n"), std::string::npos) << report;
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(failures[0].find("full.pcb"), std::string::npos) << failures[0];
    EXPECT_EQ(kept, "the old output");
    EXPECT_EQ(left, std::vector<std::string>{"full.pcb"});
}

// What DOSBox read of a file, or found missing, the kernel keeps no longer than the tool
// that read it: the host rewriting the file in place (same size, same file), replacing it
// with a longer one or making it where a tool found nothing between two tools is what the
// next tool reads; and a tool reads back what it has just written.
TEST_F(ServedToDosBox, TheNextToolReadsWhatTheHostWroteOverAFileDosBoxRead) {
    enum class Change { InPlace, Replaced, Made };
    struct Case {
        Change What;
        const char* Host;
        const char* Dos;
    };
    for (const Case change : {Case{Change::InPlace, "inplace.txt", "INPLACE.TXT"},
                              Case{Change::Replaced, "replaced.txt", "REPLACED.TXT"},
                              Case{Change::Made, "made.txt", "MADE.TXT"}}) {
        SCOPED_TRACE(change.Host);
        const std::string path = folder_.Join(std::string("host/") + change.Host);
        const std::string read = std::string("READ ") + change.Dos;
        std::vector<std::string> failures;
        if (change.What == Change::Made) {
            EXPECT_EQ(Tool(read + "\r\n", failures), read + ": error 2\r\n");
            folder_.WriteFile(std::string("host/") + change.Host, "made by the host\r\n");
        } else {
            folder_.WriteFile(std::string("host/") + change.Host, "first text\r\n");
            EXPECT_EQ(Tool(read + "\r\n", failures), read + ": first text\r\n");
        }
        if (change.What == Change::InPlace) {
            const int fd = open(path.c_str(), O_WRONLY);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(pwrite(fd, "other", 5, 0), 5);
            close(fd);
        } else if (change.What == Change::Replaced) {
            folder_.WriteFile("host/data.new", "a third text, longer than the first\r\n");
            ASSERT_EQ(rename(folder_.Join("host/data.new").c_str(), path.c_str()), 0);
        }
        const std::string now = folder_.ReadFile(std::string("host/") + change.Host);
        EXPECT_EQ(Tool(read + "\r\n", failures), read + ": " + now);
        const std::string write = std::string("WRITE ") + change.Dos + " written";
        EXPECT_EQ(Tool(write + "\r\n" + read + "\r\n", failures),
                  write + ": ok\r\n" + read + ": written\r\n");
        EXPECT_TRUE(failures.empty());
        EXPECT_EQ(folder_.ReadFile(std::string("host/") + change.Host), "written");
    }
}

}  // namespace
