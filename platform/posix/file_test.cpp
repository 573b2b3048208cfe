#include "platform/file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <string>
#include <vector>

#include "platform/posix/driveview/hosttest.h"

namespace {

// What this test binary's fsync was asked to flush: the file or folder, and whether the name
// the test watches was there at that moment.
struct Flush {
    ino_t Inode;
    bool WatchedThere;
    bool operator==(const Flush&) const = default;
};
std::vector<Flush> flushes;
std::deque<int> flushErrors;  // the errno each next call gives, 0 for success; then success
std::string watched;

}  // namespace

// The executable's own fsync comes before the C library's, so the host's calls land here. It
// notes the call and gives the answer armed; it flushes nothing, as the tests need nothing on
// the disk.
extern "C" int fsync(int fd) {
    struct stat info = {};
    fstat(fd, &info);
    flushes.push_back({info.st_ino, !watched.empty() && access(watched.c_str(), F_OK) == 0});
    const int error = flushErrors.empty() ? 0 : flushErrors.front();
    if (!flushErrors.empty()) flushErrors.pop_front();
    errno = error;
    return error == 0 ? 0 : -1;
}

namespace {

class Files : public ::testing::Test {
protected:
    void SetUp() override {
        scratch.MakeDirectory("Sub");
        scratch.MakeDirectory("Long directory name");
        scratch.WriteFile("Sub/File.txt", "content");
        scratch.WriteFile("Sub/Locked.txt", "locked");
        chmod(scratch.Join("Sub/Locked.txt").c_str(), 0444);
    }
    void TearDown() override { chdir("/"); }

    BoundedString<79> Dos(const std::string& relative) { return DosOf(scratch, relative).c_str(); }

    TempFolder scratch;
};

uint16_t Open(const BoundedString<79>& name, FileAccess access) {
    FileHandle handle = -1;
    uint16_t status = FileOpen(name, access, handle);
    if (status == 0) {
        EXPECT_EQ(FileClose(handle), 0);
    }
    return status;
}

TEST_F(Files, OpenStatuses) {
    struct Case {
        std::string Name;
        FileAccess Access;
        uint16_t Status;
    };
    const Case cases[] = {
        {"SUB\\FILE.TXT", FileAccess::ReadWrite, 0},
        {"sub\\file.txt", FileAccess::ReadOnly, 0},
        {"SUB\\NOPE.TXT", FileAccess::ReadOnly, 2},
        {"NODIR\\FILE.TXT", FileAccess::ReadOnly, 3},
        {"SUB\\FILE.TXT\\X", FileAccess::ReadOnly, 3},
        {"SUB\\LOCKED.TXT", FileAccess::ReadOnly, 0},
        {"SUB\\LOCKED.TXT", FileAccess::WriteOnly, 5},  // as root too
        {"SUB\\LOCKED.TXT", FileAccess::ReadWrite, 5},
        {"SUB", FileAccess::ReadOnly, 5},
        {"SUB", FileAccess::ReadWrite, 5},
    };
    for (const Case& c : cases) EXPECT_EQ(Open(Dos(c.Name), c.Access), c.Status) << c.Name;
    EXPECT_EQ(Open("D:\\FILE.TXT", FileAccess::ReadOnly), 15);
}

TEST_F(Files, ReadWriteAndCreate) {
    FileHandle handle = -1;
    ASSERT_EQ(FileCreate(Dos("Sub\\Kelvoran.ini"), handle), 0);
    EXPECT_EQ(FileWrite(handle, "abc\r\n", 5), 0);
    EXPECT_EQ(FileClose(handle), 0);
    EXPECT_EQ(scratch.ReadFile("Sub/Kelvoran.ini"), "abc\r\n");  // made as the name was written

    // Creating again through another case truncates the same file.
    ASSERT_EQ(FileCreate(Dos("SUB\\KELVORAN.INI"), handle), 0);
    EXPECT_EQ(FileWrite(handle, "x", 1), 0);
    EXPECT_EQ(FileClose(handle), 0);
    EXPECT_FALSE(scratch.Exists("Sub/KELVORAN.INI"));
    EXPECT_EQ(scratch.ReadFile("Sub/Kelvoran.ini"), "x");

    ASSERT_EQ(FileOpen(Dos("SUB\\KELVORAN.INI"), FileAccess::ReadOnly, handle), 0);
    char buffer[8];
    uint16_t got = 0;
    EXPECT_EQ(FileRead(handle, buffer, sizeof buffer, got), 0);
    EXPECT_EQ(got, 1);
    EXPECT_EQ(FileRead(handle, buffer, sizeof buffer, got), 0);
    EXPECT_EQ(got, 0);
    EXPECT_EQ(FileClose(handle), 0);

    // A code page 866 name is made in the host's character set.
    ASSERT_EQ(FileCreate(Dos("SUB\\\x8F\xE0\xA8\xA2\xA5\xE2.TXT"), handle), 0);
    EXPECT_EQ(FileClose(handle), 0);
    EXPECT_TRUE(scratch.Exists("Sub/Привет.TXT"));
    EXPECT_EQ(Open(Dos("SUB\\\x8F\xE0\xA8\xA2\xA5\xE2.txt"), FileAccess::ReadWrite), 0);
}

TEST_F(Files, CreateStatuses) {
    struct Case {
        std::string Name;
        uint16_t Status;
    };
    const Case cases[] = {
        {"SUB\\LOCKED.TXT", 5},
        {"SUB", 5},
        {"NODIR\\NEW.TXT", 3},
    };
    for (const Case& c : cases) {
        FileHandle handle = -1;
        EXPECT_EQ(FileCreate(Dos(c.Name), handle), c.Status) << c.Name;
    }
    EXPECT_EQ(scratch.ReadFile("Sub/Locked.txt"), "locked");
}

// A file of a temporary name: an 8.3 name the program reaches it by, new each time, made with
// the permissions any new file gets; it takes its name only where none is taken, in any case.
TEST_F(Files, TemporaryFilesTheirRenameAndTheirRemoval) {
    const BoundedString<79> folder = Dos("Sub\\");
    BoundedString<79> names[2];
    for (BoundedString<79>& name : names) {
        FileHandle handle = -1;
        ASSERT_EQ(FileCreateTemporary(folder, name, handle), 0);
        EXPECT_EQ(FileWrite(handle, "new", 3), 0);
        EXPECT_EQ(FileClose(handle), 0);
    }
    EXPECT_NE(Text(names[0]), Text(names[1]));
    const std::string base = Text(names[0]).substr(folder.Length());
    EXPECT_EQ(Text(names[0]).substr(0, folder.Length()), Text(folder));
    ASSERT_EQ(base.size(), 12u) << base;
    for (size_t i = 0; i < 8; ++i) EXPECT_TRUE(isupper(base[i]) || isdigit(base[i])) << base;
    EXPECT_EQ(base.substr(8), ".TMP");
    EXPECT_EQ(scratch.ReadFile("Sub/" + base), "new");
    const mode_t mask = umask(0);
    umask(mask);
    struct stat info;
    ASSERT_EQ(stat(scratch.Join("Sub/" + base).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);

    EXPECT_EQ(FileRename(names[0], Dos("Sub\\file.TXT")), 5);
    EXPECT_EQ(scratch.ReadFile("Sub/File.txt"), "content");
    EXPECT_EQ(FileRename(names[0], Dos("Sub\\Kelvoran.ini")), 0);
    EXPECT_EQ(scratch.ReadFile("Sub/Kelvoran.ini"), "new");
    EXPECT_FALSE(scratch.Exists("Sub/" + base));
    EXPECT_EQ(FileRename(names[0], Dos("Sub\\Other.ini")), 2);

    const struct {
        std::string Name;
        uint16_t Status;
    } removals[] = {
        {"SUB\\LOCKED.TXT", 5}, {"SUB", 5}, {"SUB\\NOPE.TXT", 2}, {"SUB\\KELVORAN.INI", 0}};
    for (const auto& c : removals) EXPECT_EQ(FileDelete(Dos(c.Name)), c.Status) << c.Name;
    EXPECT_EQ(FileDelete(names[1]), 0);
    EXPECT_FALSE(scratch.Exists("Sub/Kelvoran.ini"));
    EXPECT_TRUE(scratch.Exists("Sub/Locked.txt"));

    BoundedString<79> name;
    FileHandle handle = -1;
    EXPECT_EQ(FileCreateTemporary(Dos("NODIR\\"), name, handle), 3);
    EXPECT_EQ(FileCreateTemporary("D:\\", name, handle), 15);
}

// A file is flushed through its handle. A rename flushes the folder before it, the file still
// under its old name, and after it, the new name there. A failed flush gives its status; the
// one after the rename leaves the file renamed. A folder that the file system cannot flush
// (EINVAL, as on network shares) is no failure, a file that it cannot flush is.
TEST_F(Files, CommitAndRenameFlushTheFileAndItsFolder) {
    struct Case {
        const char* What;
        std::deque<int> Errors;  // of the file's flush, the folder's before, the folder's after
        uint16_t Commit;
        uint16_t Rename;
        bool Renamed;
    };
    const Case cases[] = {
        {"all flushed", {}, 0, 0, true},
        {"file", {EIO}, 31, 0, true},
        {"file without a flush", {EINVAL}, 5, 0, true},
        {"folder before", {0, ENOSPC}, 0, 39, false},
        {"folder after", {0, 0, EIO}, 0, 31, true},
        {"folder without a flush", {0, EINVAL, EINVAL}, 0, 0, true},
    };
    struct stat folder;
    ASSERT_EQ(stat(scratch.Join("Sub").c_str(), &folder), 0);
    watched = scratch.Join("Sub/Kelvoran.ini");
    for (const Case& c : cases) {
        BoundedString<79> name;
        FileHandle handle = -1;
        ASSERT_EQ(FileCreateTemporary(Dos("Sub\\"), name, handle), 0);
        struct stat file;
        ASSERT_EQ(fstat(handle, &file), 0);
        EXPECT_EQ(FileWrite(handle, "new", 3), 0);
        flushes.clear();
        flushErrors = c.Errors;
        EXPECT_EQ(FileCommit(handle), c.Commit) << c.What;
        EXPECT_EQ(FileClose(handle), 0);
        EXPECT_EQ(FileRename(name, Dos("Sub\\Kelvoran.ini")), c.Rename) << c.What;
        EXPECT_EQ(scratch.Exists("Sub/Kelvoran.ini"), c.Renamed) << c.What;
        std::vector<Flush> expected = {
            {file.st_ino, false}, {folder.st_ino, false}, {folder.st_ino, true}};
        if (!c.Renamed) expected.pop_back();
        EXPECT_EQ(flushes, expected) << c.What;
        EXPECT_EQ(FileDelete(c.Renamed ? Dos("Sub\\Kelvoran.ini") : name), 0);
    }
    watched.clear();
}

TEST_F(Files, MakeDirectoryStatuses) {
    struct Case {
        std::string Name;
        uint16_t Status;
    };
    const Case cases[] = {
        {"NEW", 0}, {"new", 5}, {"SUB", 5}, {"SUB\\FILE.TXT", 5}, {"NODIR\\NEW", 3},
    };
    for (const Case& c : cases) EXPECT_EQ(MakeDirectory(Dos(c.Name)), c.Status) << c.Name;
    EXPECT_TRUE(scratch.Exists("NEW"));
    EXPECT_EQ(MakeDirectory("D:\\NEW"), 15);
}

TEST_F(Files, CurrentDirectory) {
    EXPECT_EQ(GetCurrentDrive(), 'C');
    ASSERT_EQ(chdir(scratch.Join("Long directory name").c_str()), 0);
    BoundedString<67> path;
    GetCurrentDirectory('C', path);
    std::string upper = DosOf(scratch);
    for (char& c : upper) c = static_cast<char>(toupper(c));
    EXPECT_EQ(Text(path), upper + "\\LONGDI~1");
    GetCurrentDirectory('c', path);
    EXPECT_EQ(Text(path), upper + "\\LONGDI~1");
    ASSERT_EQ(chdir("/"), 0);
    GetCurrentDirectory('C', path);
    EXPECT_EQ(Text(path), "C:\\");
    GetCurrentDirectory('d', path);
    EXPECT_EQ(Text(path), "D:\\");
}

TEST_F(Files, SameDirectory) {
    ASSERT_EQ(symlink("Sub", scratch.Join("Link").c_str()), 0);
    scratch.MakeDirectory("Sub/Inner");
    ASSERT_EQ(chdir(scratch.Path().c_str()), 0);
    struct Case {
        std::string First;
        std::string Second;
        bool Same;
    };
    const Case cases[] = {
        {DosOf(scratch, "SUB"), DosOf(scratch, "sub"), true},
        {DosOf(scratch, "SUB"), DosOf(scratch, "SUB\\INNER\\.."), true},
        {DosOf(scratch, "SUB\\."), DosOf(scratch, "Sub\\"), true},
        {DosOf(scratch, "LONGDI~1"), DosOf(scratch, "long directory name"), true},
        {DosOf(scratch, "LINK"), DosOf(scratch, "SUB"), true},
        {"SUB", DosOf(scratch, "SUB"), true},
        {"SUB", DosOf(scratch, "SUB\\INNER"), false},
        {DosOf(scratch, "NOPE\\A"), DosOf(scratch, "nope\\a\\"), true},
        {DosOf(scratch, "NOPE"), DosOf(scratch, "NOPE2"), false},
        {DosOf(scratch, "NOPE"), DosOf(scratch, "SUB"), false},
        {"D:\\X", "d:/x", true},
        {"D:\\X", "C:\\X", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SameDirectory(c.First.c_str(), c.Second.c_str()), c.Same)
            << c.First << " / " << c.Second;
        EXPECT_EQ(SameDirectory(c.Second.c_str(), c.First.c_str()), c.Same)
            << c.Second << " / " << c.First;
    }
}

}  // namespace
