/*
 * Checks the drive view on real files: DOS paths to host paths, host paths back to DOS text,
 * attributes from a stat, and which arguments count as DOS paths. Most tests walk a table and
 * print the failing input. Resolve gives either a host path or "status N" as one string, so
 * successes and failures share a table. The path test moves the process's current directory, which
 * all tests in the process share.
 */
#include "platform/posix/driveview.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "platform/dirsearch.h"
#include "platform/posix/dirnames.h"
#include "platform/posix/drivetest.h"
#include "platform/posix/scratch_test.h"

namespace {

TEST(DriveView, PathForms) {
    Scratch scratch;
    scratch.Folder("Sub");
    scratch.Write("Sub/File.txt");
    // Relative forms such as "SUB\FILE.TXT", "C:SUB/FILE.TXT" and the empty path start from here.
    ASSERT_EQ(chdir(scratch.Root().c_str()), 0);
    struct Case {
        std::string Dos;
        DriveLookup Lookup;
        std::string Expected;
    };
    // The lookup decides what a missing name gives: NEW.TXT is status 2 for Existing but a path
    // for Creating, a missing NODIR is status 3 for Creating, and Lenient accepts even that,
    // though not another drive.
    const Case cases[] = {
        {"SUB\\FILE.TXT", DriveLookup::Existing, scratch.Host("Sub/File.txt")},
        {"C:SUB/FILE.TXT", DriveLookup::Existing, scratch.Host("Sub/File.txt")},
        {"c:" + scratch.Dos("SUB\\FILE.TXT").substr(2), DriveLookup::Existing,
         scratch.Host("Sub/File.txt")},
        {scratch.Root() + "/sub/file.txt", DriveLookup::Existing, scratch.Host("Sub/File.txt")},
        {"SUB\\", DriveLookup::Existing, scratch.Host("Sub")},
        {"C:\\", DriveLookup::Existing, "/"},
        {"\\..\\..", DriveLookup::Existing, "/"},
        {"", DriveLookup::Existing, scratch.Root()},
        {"SUB\\NEW.TXT", DriveLookup::Existing, "status 2"},
        {"SUB\\NEW.TXT", DriveLookup::Creating, scratch.Host("Sub/NEW.TXT")},
        {"NODIR\\NEW.TXT", DriveLookup::Creating, "status 3"},
        {"NODIR\\NEW.TXT", DriveLookup::Lenient, scratch.Host("NODIR/NEW.TXT")},
        {"SUB\\FILE.TXT\\X", DriveLookup::Existing, "status 3"},
        {"SUB\\\\FILE.TXT", DriveLookup::Existing, "status 3"},
        {"D:\\SUB", DriveLookup::Existing, "status 15"},
        {"d:SUB", DriveLookup::Lenient, "status 15"},
        {"SUB\\\x8F\xE0\xA8\xA2\xA5\xE2.TXT", DriveLookup::Creating,
         scratch.Host("Sub/Привет.TXT")},
    };
    for (const Case& c : cases) EXPECT_EQ(Resolve(c.Dos, c.Lookup), c.Expected) << c.Dos;
    chdir("/");
}

TEST(DriveView, Attributes) {
    Scratch scratch;
    scratch.Write("plain.txt");
    scratch.Write("locked.txt");
    chmod(scratch.Host("locked.txt").c_str(), 0444);
    scratch.Write("owner-only.txt");
    // Mode 0200 takes reading away but leaves the owner's write bit, so the file must not count as
    // read-only.
    chmod(scratch.Host("owner-only.txt").c_str(), 0200);
    scratch.Write(".hidden");
    scratch.Folder("dir");
    ASSERT_EQ(mkfifo(scratch.Host("pipe").c_str(), 0644), 0);
    ASSERT_EQ(symlink("dir", scratch.Host("dirlink").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", scratch.Host("dangling").c_str()), 0);
    struct Case {
        const char* Name;
        uint8_t Attributes;
    };
    const Case cases[] = {
        {"plain.txt", AttrArchive},
        {"locked.txt", AttrArchive | AttrReadOnly},  // for root as for anyone
        {"owner-only.txt", AttrArchive},
        {".hidden", AttrArchive | AttrHidden},
        {"dir", AttrDirectory},
        {"pipe", AttrSystem},
        {"dirlink", AttrDirectory},
        {"dangling", AttrSystem},
    };
    for (const Case& c : cases) {
        struct stat info;
        // stat follows links: "dirlink" shows its folder's data, while "dangling" fails and passes
        // a null stat, expected to give AttrSystem.
        bool found = stat(scratch.Host(c.Name).c_str(), &info) == 0;
        EXPECT_EQ(DriveAttributes(found ? &info : nullptr, c.Name), c.Attributes) << c.Name;
    }
}

TEST(DriveView, DosPathOfHostPath) {
    Scratch scratch;
    scratch.Folder("Long Folder Name/inner");
    EXPECT_EQ(DriveDosPath("/"), "C:\\");
    std::string folder = scratch.Dos("LONGFO~1\\INNER");
    // DriveDosPath is expected to give capitals at every level, including those above the scratch
    // folder.
    for (char& c : folder) c = static_cast<char>(toupper(c));
    EXPECT_EQ(DriveDosPath(scratch.Host("Long Folder Name/inner")), folder);
}

TEST(DriveView, DosPathArguments) {
    struct Case {
        const char* Text;
        bool IsPath;
    };
    // A slash in front is not enough, since "/C" is a switch; a backslash or a letter with a colon
    // is, whatever the drive.
    const Case cases[] = {{"C:\\X", true},  {"c:x", true},  {"A\\B", true}, {"/C", false},
                          {"hello", false}, {"1:x", false}, {"z:", true},   {"/tmp/x", false}};
    for (const Case& c : cases) EXPECT_EQ(DriveIsDosPath(c.Text), c.IsPath) << c.Text;
}

}  // namespace
