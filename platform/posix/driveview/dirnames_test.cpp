#include "platform/posix/driveview/dirnames.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "platform/dirsearch.h"
#include "platform/posix/driveview/hosttest.h"

namespace {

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
    TempFolder scratch;
    for (const Case& c : cases) scratch.WriteFile(c.Host, "");
    for (const Case& c : cases) EXPECT_EQ(DriveDosName(scratch.Path(), c.Host), c.Dos) << c.Host;
    for (const Case& c : cases)
        EXPECT_EQ(Resolve(DosOf(scratch, c.Dos)), scratch.Join(c.Host)) << c.Host;
}

TEST(DriveView, AliasNumbersFollowByteOrderAndSkipRealNames) {
    TempFolder scratch;
    // Made out of order: the numbers must not depend on the order the directory keeps.
    scratch.WriteFile("longfilename2.txt", "second");
    scratch.WriteFile("LONGFI~1.TXT", "real");
    scratch.WriteFile("LongFileName.txt", "first");
    EXPECT_EQ(DriveDosName(scratch.Path(), "LONGFI~1.TXT"), "LONGFI~1.TXT");
    EXPECT_EQ(DriveDosName(scratch.Path(), "LongFileName.txt"), "LONGFI~2.TXT");
    EXPECT_EQ(DriveDosName(scratch.Path(), "longfilename2.txt"), "LONGFI~3.TXT");
    EXPECT_EQ(Resolve(DosOf(scratch, "LONGFI~1.TXT")), scratch.Join("LONGFI~1.TXT"));
    EXPECT_EQ(Resolve(DosOf(scratch, "longfi~2.txt")), scratch.Join("LongFileName.txt"));
    EXPECT_EQ(Resolve(DosOf(scratch, "LONGFI~3.TXT")), scratch.Join("longfilename2.txt"));
    EXPECT_EQ(Resolve(DosOf(scratch, "LONGFI~4.TXT")), "status 2");

    // A name that sorts first takes the first free number; the others move on at once.
    scratch.WriteFile("LongFileA.txt", "");
    EXPECT_EQ(DriveDosName(scratch.Path(), "LongFileA.txt"), "LONGFI~2.TXT");
    EXPECT_EQ(DriveDosName(scratch.Path(), "LongFileName.txt"), "LONGFI~3.TXT");
    EXPECT_EQ(Resolve(DosOf(scratch, "LONGFI~3.TXT")), scratch.Join("LongFileName.txt"));
}

TEST(DriveView, AliasesFromTenOnShortenTheBase) {
    TempFolder scratch;
    for (int i = 1; i <= 11; ++i) {
        char name[32];
        snprintf(name, sizeof name, "longname%02d.txt", i);
        scratch.WriteFile(name, "");
    }
    EXPECT_EQ(DriveDosName(scratch.Path(), "longname01.txt"), "LONGNA~1.TXT");
    EXPECT_EQ(DriveDosName(scratch.Path(), "longname09.txt"), "LONGNA~9.TXT");
    EXPECT_EQ(DriveDosName(scratch.Path(), "longname10.txt"), "LONGN~10.TXT");
    EXPECT_EQ(DriveDosName(scratch.Path(), "longname11.txt"), "LONGN~11.TXT");
    EXPECT_EQ(Resolve(DosOf(scratch, "LONGN~10.TXT")), scratch.Join("longname10.txt"));
}

// A single lookup scans the directory for one alias; a listing numbers the directory whole.
// Both must give every entry the same alias, also where shortened bases collide from ~10 on.
TEST(DriveView, LookupAndListingAgreeOnAliases) {
    TempFolder scratch;
    std::vector<std::string> hosts;
    for (int i = 0; i < 12; ++i) {
        hosts.push_back("abcdefx-" + std::to_string(i) + ".txt");
        hosts.push_back("abcdegy-" + std::to_string(i) + ".txt");
    }
    hosts.push_back("ABCDE~11.TXT");  // a real name in the way of a shortened alias
    hosts.push_back("abcdefx-longer.text");
    for (const std::string& host : hosts) scratch.WriteFile(host, "");

    std::map<std::string, std::string> looked;  // alias -> host, before any listing
    for (int number = 1; number <= 30; ++number) {
        std::vector<std::string> bases = {"ABCDEF", "ABCDEG"};
        if (number >= 10) bases = {"ABCDE"};
        for (const std::string& base : bases) {
            std::string alias = base + "~" + std::to_string(number) + ".TXT";
            std::string host = Resolve(DosOf(scratch, alias));
            if (host.rfind("status", 0) != 0) looked[alias] = host;
        }
    }
    std::map<std::string, std::string> listed;
    for (const std::string& host : hosts) {
        std::string dos = DriveDosName(scratch.Path(), host);
        if (dos.find('~') != std::string::npos && host != "ABCDE~11.TXT" && dos.size() > 4 &&
            dos.substr(dos.size() - 4) == ".TXT")
            listed[dos] = scratch.Join(host);
    }
    listed["ABCDE~11.TXT"] = scratch.Join("ABCDE~11.TXT");
    EXPECT_EQ(looked, listed);
    EXPECT_EQ(listed.size(), 25u);
}

TEST(DriveView, CaseVariantsAndExactMatch) {
    TempFolder scratch;
    scratch.MakeDirectory("SubDir");
    scratch.WriteFile("SubDir/readme.TXT", "");
    scratch.WriteFile("SubDir/ReadMe.txt", "");
    scratch.WriteFile("SubDir/README.txt", "");
    scratch.WriteFile("SubDir/LongFileName.txt", "");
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
        EXPECT_EQ(Resolve(DosOf(scratch, c.Dos)), scratch.Join(c.Host)) << c.Dos;

    scratch.WriteFile("SubDir/README.TXT", "");
    EXPECT_EQ(Resolve(DosOf(scratch, "SUBDIR\\README.TXT")), scratch.Join("SubDir/README.TXT"));
    // README.TXT itself now holds the 8.3 name; its case variants go by aliases.
    EXPECT_EQ(DriveDosName(scratch.Join("SubDir"), "ReadMe.txt"), "README~2.TXT");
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
        TempFolder scratch;
        for (const Case& c : cases) scratch.WriteFile(c.Host, c.Host);
        if (listFirst) {
            for (const Case& c : cases)
                EXPECT_EQ(DriveDosName(scratch.Path(), c.Host), c.Dos) << c.Host;
        }
        for (const Case& c : cases)
            EXPECT_EQ(Resolve(DosOf(scratch, c.Dos)), scratch.Join(c.Host)) << c.Dos;
        for (const Case& c : cases)
            EXPECT_EQ(DriveDosName(scratch.Path(), c.Host), c.Dos) << c.Host;
    }
    // Without the upper-case file the first variant in byte order takes the 8.3 name, in a
    // single lookup as in a listing.
    for (bool listFirst : {false, true}) {
        TempFolder scratch;
        for (const char* host : {"board.pcb", "Board.pcb"}) scratch.WriteFile(host, "");
        if (listFirst) {
            EXPECT_EQ(DriveDosName(scratch.Path(), "Board.pcb"), "BOARD.PCB");
            EXPECT_EQ(DriveDosName(scratch.Path(), "board.pcb"), "BOARD~1.PCB");
        }
        EXPECT_EQ(Resolve(DosOf(scratch, "BOARD.PCB")), scratch.Join("Board.pcb"));
        EXPECT_EQ(Resolve(DosOf(scratch, "BOARD~1.PCB")), scratch.Join("board.pcb"));
    }
}

}  // namespace
