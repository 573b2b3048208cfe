#include "platform/posix/driveview.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "platform/dirsearch.h"
#include "platform/posix/scratch_test.h"

namespace {

// The host file a DOS path leads to, or the status when there is none.
std::string Resolve(const std::string& dos, DriveLookup lookup = DriveLookup::Existing) {
    DriveTarget target;
    uint16_t status = DriveResolve(dos, lookup, target);
    if (status != 0) return "status " + std::to_string(status);
    return target.Host;
}

TEST(DriveView, HostNamesShowAsDosNames) {
    struct Case {
        const char* Host;
        const char* Dos;  // code page 866
    };
    const Case cases[] = {
        {"README.TXT", "README.TXT"},
        {"readme.md", "README.MD"},
        {"Makefile", "MAKEFILE"},
        {"LongFileName.txt", "LONGFI~1.TXT"},
        {".bashrc", "BASHRC~1"},
        {"archive.tar.gz", "ARCHIV~1.GZ"},
        {"my file.doc", "MYFILE~1.DOC"},
        {"report.html", "REPORT~1.HTM"},
        {"abc.", "ABC~1"},
        {"a+b.txt", "AB~1.TXT"},
        {"x.y.z", "XY~1.Z"},
        {"Файл.txt", "\x94\xA0\xA9\xAB.TXT"},
        {"Длинноеимя.txt", "\x84\xAB\xA8\xAD\xAD\xAE~1.TXT"},
        {"\xF0\x9F\x98\x80.txt", "~1.TXT"},  // an emoji code page 866 lacks
        {"bad\xFF.txt", "BAD~1.TXT"},        // not UTF-8 at all
    };
    Scratch scratch;
    for (const Case& c : cases) scratch.Write(c.Host);
    for (const Case& c : cases) EXPECT_EQ(DriveDosName(scratch.Root(), c.Host), c.Dos) << c.Host;
    for (const Case& c : cases)
        EXPECT_EQ(Resolve(scratch.Dos(c.Dos)), scratch.Host(c.Host)) << c.Host;
}

TEST(DriveView, AliasNumbersFollowByteOrderAndSkipRealNames) {
    Scratch scratch;
    // Made out of order: the numbers must not depend on the order the directory keeps.
    scratch.Write("longfilename2.txt", "second");
    scratch.Write("LONGFI~1.TXT", "real");
    scratch.Write("LongFileName.txt", "first");
    EXPECT_EQ(DriveDosName(scratch.Root(), "LONGFI~1.TXT"), "LONGFI~1.TXT");
    EXPECT_EQ(DriveDosName(scratch.Root(), "LongFileName.txt"), "LONGFI~2.TXT");
    EXPECT_EQ(DriveDosName(scratch.Root(), "longfilename2.txt"), "LONGFI~3.TXT");
    EXPECT_EQ(Resolve(scratch.Dos("LONGFI~1.TXT")), scratch.Host("LONGFI~1.TXT"));
    EXPECT_EQ(Resolve(scratch.Dos("longfi~2.txt")), scratch.Host("LongFileName.txt"));
    EXPECT_EQ(Resolve(scratch.Dos("LONGFI~3.TXT")), scratch.Host("longfilename2.txt"));
    EXPECT_EQ(Resolve(scratch.Dos("LONGFI~4.TXT")), "status 2");

    // A name that sorts first takes the first free number; the others move on at once.
    scratch.Write("LongFileA.txt");
    EXPECT_EQ(DriveDosName(scratch.Root(), "LongFileA.txt"), "LONGFI~2.TXT");
    EXPECT_EQ(DriveDosName(scratch.Root(), "LongFileName.txt"), "LONGFI~3.TXT");
    EXPECT_EQ(Resolve(scratch.Dos("LONGFI~3.TXT")), scratch.Host("LongFileName.txt"));
}

TEST(DriveView, AliasesFromTenOnShortenTheBase) {
    Scratch scratch;
    for (int i = 1; i <= 11; ++i) {
        char name[32];
        snprintf(name, sizeof name, "longname%02d.txt", i);
        scratch.Write(name);
    }
    EXPECT_EQ(DriveDosName(scratch.Root(), "longname01.txt"), "LONGNA~1.TXT");
    EXPECT_EQ(DriveDosName(scratch.Root(), "longname09.txt"), "LONGNA~9.TXT");
    EXPECT_EQ(DriveDosName(scratch.Root(), "longname10.txt"), "LONGN~10.TXT");
    EXPECT_EQ(DriveDosName(scratch.Root(), "longname11.txt"), "LONGN~11.TXT");
    EXPECT_EQ(Resolve(scratch.Dos("LONGN~10.TXT")), scratch.Host("longname10.txt"));
}

// A single lookup scans the directory for one alias; a listing numbers the directory whole.
// Both must give every entry the same alias, also where shortened bases collide from ~10 on.
TEST(DriveView, LookupAndListingAgreeOnAliases) {
    Scratch scratch;
    std::vector<std::string> hosts;
    for (int i = 0; i < 12; ++i) {
        hosts.push_back("abcdefx-" + std::to_string(i) + ".txt");
        hosts.push_back("abcdegy-" + std::to_string(i) + ".txt");
    }
    hosts.push_back("ABCDE~11.TXT");  // a real name in the way of a shortened alias
    hosts.push_back("abcdefx-longer.text");
    for (const std::string& host : hosts) scratch.Write(host);

    std::map<std::string, std::string> looked;  // alias -> host, before any listing
    for (int number = 1; number <= 30; ++number) {
        std::vector<std::string> bases = {"ABCDEF", "ABCDEG"};
        if (number >= 10) bases = {"ABCDE"};
        for (const std::string& base : bases) {
            std::string alias = base + "~" + std::to_string(number) + ".TXT";
            std::string host = Resolve(scratch.Dos(alias));
            if (host.rfind("status", 0) != 0) looked[alias] = host;
        }
    }
    std::map<std::string, std::string> listed;
    for (const std::string& host : hosts) {
        std::string dos = DriveDosName(scratch.Root(), host);
        if (dos.find('~') != std::string::npos && host != "ABCDE~11.TXT" && dos.size() > 4 &&
            dos.substr(dos.size() - 4) == ".TXT")
            listed[dos] = scratch.Host(host);
    }
    listed["ABCDE~11.TXT"] = scratch.Host("ABCDE~11.TXT");
    EXPECT_EQ(looked, listed);
    EXPECT_EQ(listed.size(), 25u);
}

TEST(DriveView, CaseVariantsAndExactMatch) {
    Scratch scratch;
    scratch.Folder("SubDir");
    scratch.Write("SubDir/readme.TXT");
    scratch.Write("SubDir/ReadMe.txt");
    scratch.Write("SubDir/README.txt");
    scratch.Write("SubDir/LongFileName.txt");
    struct Case {
        const char* Dos;
        const char* Host;
    };
    const Case cases[] = {
        {"SUBDIR\\README.TXT", "SubDir/README.txt"},  // the first variant in byte order
        {"subdir/ReadMe.txt", "SubDir/ReadMe.txt"},   // the exact name
        {"SUBDIR\\readme.txt", "SubDir/README.txt"},
        {"SUBDIR\\LONGFILENAME.TXT", "SubDir/LongFileName.txt"},  // a long name in any case
        {"SUBDIR\\.\\..\\SUBDIR\\README.TXT", "SubDir/README.txt"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Resolve(scratch.Dos(c.Dos)), scratch.Host(c.Host)) << c.Dos;

    scratch.Write("SubDir/README.TXT");
    EXPECT_EQ(Resolve(scratch.Dos("SUBDIR\\README.TXT")), scratch.Host("SubDir/README.TXT"));
    // README.TXT itself now holds the 8.3 name; its case variants go by aliases.
    EXPECT_EQ(DriveDosName(scratch.Host("SubDir"), "ReadMe.txt"), "README~2.TXT");
}

// Case variants of one 8.3 name cannot all show as it: only the first in byte order is what
// that name finds, so each of the others shows under an alias that finds it, in a listing as
// in a single lookup.
TEST(DriveView, CaseVariantsOfOne83NameEachKeepANameOfTheirOwn) {
    struct Case {
        const char* Host;
        const char* Dos;
    };
    const Case cases[] = {
        {"BOARD.PCB", "BOARD.PCB"},         {"Board.pcb", "BOARD~1.PCB"},
        {"board.PCB", "BOARD~2.PCB"},       {"board.pcb", "BOARD~3.PCB"},
        {"Long board.pcb", "LONGBO~1.PCB"}, {"amp.sch", "AMP.SCH"},  // no variant: itself
    };
    for (bool listFirst : {false, true}) {
        Scratch scratch;
        for (const Case& c : cases) scratch.Write(c.Host, c.Host);
        if (listFirst) {
            for (const Case& c : cases)
                EXPECT_EQ(DriveDosName(scratch.Root(), c.Host), c.Dos) << c.Host;
        }
        for (const Case& c : cases)
            EXPECT_EQ(Resolve(scratch.Dos(c.Dos)), scratch.Host(c.Host)) << c.Dos;
        for (const Case& c : cases)
            EXPECT_EQ(DriveDosName(scratch.Root(), c.Host), c.Dos) << c.Host;
    }
    // Without the upper-case file the first variant in byte order takes the 8.3 name, in a
    // single lookup as in a listing.
    for (bool listFirst : {false, true}) {
        Scratch scratch;
        for (const char* host : {"board.pcb", "Board.pcb"}) scratch.Write(host);
        if (listFirst) {
            EXPECT_EQ(DriveDosName(scratch.Root(), "Board.pcb"), "BOARD.PCB");
            EXPECT_EQ(DriveDosName(scratch.Root(), "board.pcb"), "BOARD~1.PCB");
        }
        EXPECT_EQ(Resolve(scratch.Dos("BOARD.PCB")), scratch.Host("Board.pcb"));
        EXPECT_EQ(Resolve(scratch.Dos("BOARD~1.PCB")), scratch.Host("board.pcb"));
    }
}

std::string Hex(const std::string& bytes) {
    std::string hex;
    char digits[3];
    for (unsigned char c : bytes) {
        snprintf(digits, sizeof digits, "%02x", c);
        hex += digits;
    }
    return hex;
}

// The names a program hands to the interpreter it starts stand only while their folder is
// as it was, and they can name nothing but an entry of that folder.
TEST(DriveView, HandedNamesHoldOnlyWhileTheFolderIsUnchanged) {
    Scratch scratch;
    scratch.Folder("Long folder");
    scratch.Write("Long folder/Long name b.pcb", "b");
    scratch.Write("Long folder/Long name c.pcb", "c");
    scratch.Write("Long folder/PLAIN.PCB", "plain");
    ASSERT_TRUE(scratch.BackDate());
    ASSERT_TRUE(scratch.BackDate("Long folder"));
    EXPECT_EQ(DriveDosName(scratch.Root(), "Long folder"), "LONGFO~1");
    EXPECT_EQ(DriveDosName(scratch.Host("Long folder"), "Long name c.pcb"), "LONGNA~2.PCB");

    std::string records;
    DriveNamesForChild(scratch.Dos("LONGFO~1\\PLAIN.PCB"), records);
    EXPECT_EQ(records.size(), records.find(Hex("Long folder")) + Hex("Long folder").size() + 1)
        << "one record, for the folder only: " << records;
    records.clear();
    DriveNamesForChild(scratch.Dos("LONGFO~1\\LONGNA~9.PCB"), records);
    EXPECT_EQ(std::count(records.begin(), records.end(), ';'), 1) << "none for what is missing";
    records.clear();
    DriveNamesForChild(scratch.Dos("longfo~1\\longna~2.pcb"), records);
    ASSERT_EQ(std::count(records.begin(), records.end(), ';'), 2) << records;
    EXPECT_NE(records.find(Hex("LONGNA~2.PCB") + " " + Hex("Long name c.pcb") + ";"),
              std::string::npos);

    // A record stands for the folder as it was: even one that says otherwise than the
    // folder's names is believed while the folder is unchanged...
    std::string swapped = records;
    swapped.replace(swapped.find(Hex("Long name c.pcb")), Hex("Long name c.pcb").size(),
                    Hex("PLAIN.PCB"));
    DriveTakeNames(swapped);
    EXPECT_EQ(Resolve(scratch.Dos("LONGFO~1\\LONGNA~2.PCB")),
              scratch.Host("Long folder/PLAIN.PCB"));
    // ...and left once it has changed: the names now number a, b, c.
    scratch.Write("Long folder/Long name a.pcb", "a");
    EXPECT_EQ(Resolve(scratch.Dos("LONGFO~1\\LONGNA~2.PCB")),
              scratch.Host("Long folder/Long name b.pcb"));
    EXPECT_EQ(Resolve(scratch.Dos("LONGFO~1\\LONGNA~3.PCB")),
              scratch.Host("Long folder/Long name c.pcb"));

    // Records that name a path, or no entry at all, are left.
    scratch.Write("OUTSIDE.PCB");
    ASSERT_TRUE(scratch.BackDate());
    ASSERT_TRUE(scratch.BackDate("Long folder"));
    EXPECT_EQ(DriveDosName(scratch.Root(), "Long folder"), "LONGFO~1");
    EXPECT_EQ(DriveDosName(scratch.Host("Long folder"), "Long name c.pcb"), "LONGNA~3.PCB");
    records.clear();
    DriveNamesForChild(scratch.Dos("LONGFO~1\\LONGNA~3.PCB"), records);
    ASSERT_NE(records.find(Hex("Long name c.pcb")), std::string::npos) << records;
    for (const std::string& host :
         {std::string("../OUTSIDE.PCB"), std::string("."), std::string("Long name b.pcb\0x", 17)}) {
        std::string forged = records;
        forged.replace(forged.find(Hex("Long name c.pcb")), Hex("Long name c.pcb").size(),
                       Hex(host));
        DriveTakeNames(forged);
        EXPECT_EQ(Resolve(scratch.Dos("LONGFO~1\\LONGNA~3.PCB")),
                  scratch.Host("Long folder/Long name c.pcb"))
            << host;
    }
    DriveTakeNames("1 2 x;");
    DriveTakeNames("");
}

// While a search goes on, the alias of the entry it found last stands, in every other folder,
// for a file of the entry's host name: made under that name when missing, and found under it
// whatever that folder's own aliases say. A name that shows as itself needs no record.
TEST(DriveView, TheAliasOfTheSourceStandsForItsHostNameInOtherFolders) {
    Scratch scratch;
    scratch.Folder("V16");
    scratch.Folder("ASCII");
    for (const char* name : {"V16/Power supply.sch", "V16/Power supply 2.sch", "V16/PLAIN.SCH",
                             "V16/Mixed.Sch", "ASCII/Power station.sch", "ASCII/POWERS~2.SCH"})
        scratch.Write(name, name);
    ASSERT_EQ(DriveDosName(scratch.Host("ASCII"), "Power station.sch"), "POWERS~1.SCH");
    const std::map<std::string, std::string> expected = {
        {"POWERS~1.SCH", scratch.Host("ASCII/Power supply 2.sch")},
        {"POWERS~2.SCH", scratch.Host("ASCII/Power supply.sch")},
        {"PLAIN.SCH", scratch.Host("ASCII/PLAIN.SCH")},
        {"MIXED.SCH", scratch.Host("ASCII/MIXED.SCH")}};

    DirSearch search;
    BoundedString<79> pattern;
    const std::string text = scratch.Dos("V16\\*.*");
    pattern.Append(text.data(), static_cast<uint16_t>(text.size()));
    std::map<std::string, std::string> found;
    for (uint16_t status = FindFirst(pattern, 0x20, search); status == 0;
         status = FindNext(search)) {
        const std::string dos(search.Name.Data(), search.Name.Length());
        std::string records;
        DriveStandsForChild(scratch.Dos("V16\\" + dos), records);
        EXPECT_EQ(records, "") << "nothing for the source's own folder";
        DriveStandsForChild(scratch.Dos("ASCII\\" + dos), records);
        DriveStandsForChild(scratch.Dos("ASCII\\" + dos), records);
        EXPECT_EQ(std::count(records.begin(), records.end(), ';'),
                  dos.find('~') != std::string::npos)
            << dos << ": " << records;
        DriveTakeNames(records);
        found[dos] = Resolve(scratch.Dos("ASCII\\" + dos), DriveLookup::Lenient);
    }
    EXPECT_EQ(found, expected);

    // A search that has ended hands nothing over; a forged record naming a path is left.
    std::string records;
    DriveStandsForChild(scratch.Dos("ASCII\\POWERS~1.SCH"), records);
    EXPECT_EQ(records, "");
    struct stat ascii;
    ASSERT_EQ(stat(scratch.Host("ASCII").c_str(), &ascii), 0);
    const std::string folder =
        "+" + std::to_string(ascii.st_dev) + " " + std::to_string(ascii.st_ino) + " ";
    for (const std::string& host :
         {std::string("../V16/PLAIN.SCH"), std::string(".."), std::string("Power station.sch")}) {
        DriveTakeNames(folder + Hex("POWERS~2.SCH") + " " + Hex(host) + ";");
        EXPECT_EQ(Resolve(scratch.Dos("ASCII\\POWERS~2.SCH")),
                  scratch.Host(host == "Power station.sch" ? "ASCII/Power station.sch"
                                                           : "ASCII/POWERS~2.SCH"))
            << host;
    }
    DriveTakeNames("");
}

// Names read within the tick of a folder's last change could miss a change that follows in
// the same tick, so none are handed over from such a folder.
TEST(DriveView, NoNamesAreHandedFromAFolderJustChanged) {
    Scratch scratch;
    scratch.Write("Long name.pcb");
    EXPECT_EQ(DriveDosName(scratch.Root(), "Long name.pcb"), "LONGNA~1.PCB");
    std::string records;
    DriveNamesForChild(scratch.Dos("LONGNA~1.PCB"), records);
    EXPECT_EQ(records, "");
}

TEST(DriveView, PathForms) {
    Scratch scratch;
    scratch.Folder("Sub");
    scratch.Write("Sub/File.txt");
    ASSERT_EQ(chdir(scratch.Root().c_str()), 0);
    struct Case {
        std::string Dos;
        DriveLookup Lookup;
        std::string Expected;
    };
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
        bool found = stat(scratch.Host(c.Name).c_str(), &info) == 0;
        EXPECT_EQ(DriveAttributes(found ? &info : nullptr, c.Name), c.Attributes) << c.Name;
    }
}

TEST(DriveView, DosPathOfHostPath) {
    Scratch scratch;
    scratch.Folder("Long Folder Name/inner");
    EXPECT_EQ(DriveDosPath("/"), "C:\\");
    std::string folder = scratch.Dos("LONGFO~1\\INNER");
    for (char& c : folder) c = static_cast<char>(toupper(c));
    EXPECT_EQ(DriveDosPath(scratch.Host("Long Folder Name/inner")), folder);
}

TEST(DriveView, DosPathArguments) {
    struct Case {
        const char* Text;
        bool IsPath;
    };
    const Case cases[] = {{"C:\\X", true},  {"c:x", true},  {"A\\B", true}, {"/C", false},
                          {"hello", false}, {"1:x", false}, {"z:", true},   {"/tmp/x", false}};
    for (const Case& c : cases) EXPECT_EQ(DriveIsDosPath(c.Text), c.IsPath) << c.Text;
}

TEST(DriveView, CharsetRoundTrip) {
    std::string dos;
    EXPECT_TRUE(DriveToDos("Привет, мир", dos));
    EXPECT_EQ(dos, "\x8F\xE0\xA8\xA2\xA5\xE2, \xAC\xA8\xE0");
    std::string host;
    EXPECT_TRUE(DriveToHost(dos, host));
    EXPECT_EQ(host, "Привет, мир");
    EXPECT_FALSE(
        DriveToDos("a\xE2\x82\xAC"
                   "b",
                   dos));  // the euro sign
    EXPECT_EQ(dos, std::string("a\0b", 3));
}

}  // namespace
