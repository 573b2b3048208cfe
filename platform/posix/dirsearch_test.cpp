/*
 * Runs directory searches over real files in temporary folders and compares the DOS names and
 * final statuses with fixed expectations. Most tests go through a helper that drains a whole
 * search; the others step through one by hand, to start a program or resolve paths between two
 * calls. The working directory, the entry found last and the names handed over belong to the whole
 * process, so the order of steps within a test matters.
 */
#include "platform/dirsearch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "platform/exec.h"
#include "platform/posix/driveview/dirnames.h"
#include "platform/posix/driveview/handednames.h"
#include "platform/posix/driveview/hosttest.h"

namespace {

// Every name a search yields, and the status it ended with.
std::multiset<std::string> Everything(const std::string& pattern, uint8_t mask,
                                      uint16_t* last = nullptr) {
    // A multiset keeps repeats, so an entry given twice fails the comparison instead of vanishing.
    std::multiset<std::string> names;
    DirSearch search;
    uint16_t status = FindFirst(pattern.c_str(), mask, search);
    while (status == 0) {
        names.insert(Text(search.Name));
        status = FindNext(search);
    }
    if (last != nullptr) *last = status;
    return names;
}

class DirSearches : public ::testing::Test {
protected:
    void SetUp() override {
        scratch.MakeDirectory("In/Sub");
        scratch.MakeDirectory("Empty");
        scratch.WriteFile("In/a.txt", "");
        scratch.WriteFile("In/B.TXT", "");
        // Read-only, to show that this attribute does not keep a file out of a search.
        chmod(scratch.Join("In/B.TXT").c_str(), 0444);
        scratch.WriteFile("In/README", "");
        scratch.WriteFile("In/LongerName.txt", "");
        scratch.WriteFile("In/.hidden", "");
        // A pipe is neither a regular file nor a directory, so it carries the system attribute and
        // needs that bit in the mask.
        mkfifo(scratch.Join("In/pipe").c_str(), 0644);
    }
    TempFolder scratch;
};

TEST_F(DirSearches, PlainFilesOnly) {
    uint16_t last = 0;
    // The archive bit alone leaves out the dot entries, SUB, the pipe and the hidden file, each
    // for a bit the mask lacks.
    EXPECT_EQ(Everything(DosOf(scratch, "IN\\*.*"), AttrArchive, &last),
              (std::multiset<std::string>{"A.TXT", "B.TXT", "README", "LONGER~1.TXT"}));
    EXPECT_EQ(last, 18);
    // The mask has no archive bit here, yet the plain files still come: the mask adds kinds of
    // entries and does not select them. The leading dot of .hidden starts no extension, so its
    // alias is HIDDEN~1.
    EXPECT_EQ(Everything(DosOf(scratch, "IN\\*.*"), AttrHidden | AttrSystem | AttrDirectory),
              (std::multiset<std::string>{".", "..", "SUB", "A.TXT", "B.TXT", "README",
                                          "LONGER~1.TXT", "HIDDEN~1", "PIPE"}));
}

TEST_F(DirSearches, Patterns) {
    using Names = std::multiset<std::string>;
    struct Case {
        const char* Pattern;
        Names Expected;
    };
    // A pattern without a dot asks for a blank extension, which is why "*" gives README alone and
    // "L*" gives nothing. "?.TXT" allows one character before the dot, so LONGER~1.TXT stays out.
    // The rows without wildcards cover the alias, the long host name and a change of case.
    const Case cases[] = {
        {"*.TXT", {"A.TXT", "B.TXT", "LONGER~1.TXT"}},
        {"*.t?t", {"A.TXT", "B.TXT", "LONGER~1.TXT"}},
        {"?.TXT", {"A.TXT", "B.TXT"}},
        {"A*.*", {"A.TXT"}},
        {"*", {"README"}},
        {"READ????", {"README"}},
        {"L*", {}},
        {"LONG*.*", {"LONGER~1.TXT"}},
        {"longer~1.txt", {"LONGER~1.TXT"}},
        {"longername.TXT", {"LONGER~1.TXT"}},
        {"b.txt", {"B.TXT"}},
        {"NOPE.TXT", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Everything(DosOf(scratch, std::string("IN\\") + c.Pattern), AttrArchive),
                  c.Expected)
            << c.Pattern;
}

TEST_F(DirSearches, Statuses) {
    uint16_t last = 0;
    // The missing directory is the last component resolved, which gives 2 inside the drive view;
    // the search must turn it into 3.
    EXPECT_TRUE(Everything(DosOf(scratch, "NODIR\\*.*"), AttrArchive, &last).empty());
    EXPECT_EQ(last, 3);
    // A.TXT resolves without error but is no directory, so this is 3 as well.
    EXPECT_TRUE(Everything(DosOf(scratch, "IN\\A.TXT\\*.*"), AttrArchive, &last).empty());
    EXPECT_EQ(last, 3);
    // The directory exists and only the match is missing, hence 18 and not 3.
    EXPECT_TRUE(Everything(DosOf(scratch, "EMPTY\\*.*"), AttrArchive, &last).empty());
    EXPECT_EQ(last, 18);
    // The drive view knows drive C alone and answers 15 for other letters.
    EXPECT_TRUE(Everything("D:\\*.*", AttrArchive, &last).empty());
    EXPECT_EQ(last, 15);

    DirSearch search;
    EXPECT_EQ(FindFirst(DosOf(scratch, "IN\\A.TXT").c_str(), AttrArchive, search), 0);
    // A pattern without wildcards is no special case for the second call: it reads the rest of the
    // directory and finds nothing more.
    EXPECT_EQ(FindNext(search), 18);
    EXPECT_EQ(FindNext(search), 18);  // and stays at the end
    DirSearch untouched;
    // A search that never started owns no registered stream, so it reports the end.
    EXPECT_EQ(FindNext(untouched), 18);
}

TEST_F(DirSearches, RelativeAndRootPatterns) {
    // The change of directory affects the whole process, and the relative patterns below depend on
    // it.
    ASSERT_EQ(chdir(scratch.Join("In").c_str()), 0);
    EXPECT_EQ(Everything("*.TXT", AttrArchive),
              (std::multiset<std::string>{"A.TXT", "B.TXT", "LONGER~1.TXT"}));
    EXPECT_EQ(Everything("C:A.*", AttrArchive), (std::multiset<std::string>{"A.TXT"}));
    ASSERT_EQ(chdir("/"), 0);
    // The directory bit would let the dot entries through, so their absence comes from the root
    // rule and not from the mask.
    std::multiset<std::string> root = Everything("C:\\*.*", AttrDirectory);
    EXPECT_EQ(root.count("."), 0u);
    EXPECT_EQ(root.count(".."), 0u);
    // Relies on the host having /tmp, and shows that the root was really listed.
    EXPECT_EQ(root.count("TMP"), 1u);
}

TEST_F(DirSearches, GoesOnAfterChildPrograms) {
    scratch.MakeDirectory("Many");
    scratch.MakeDirectory("Out");
    std::multiset<std::string> expected;
    for (int i = 0; i < 120; ++i) {
        // All 120 names share the stem A-LONG and the extension PCB, so the aliases run into three
        // digits and the base shrinks to fit eight characters: A-LONG~1, A-LON~10, A-LO~100.
        std::string name = "a-long-file-name-" + std::to_string(i) + ".pcb";
        scratch.WriteFile("Many/" + name, "");
        expected.insert(name);
    }
    std::multiset<std::string> seen;
    DirSearch search;
    uint16_t status = FindFirst(DosOf(scratch, "MANY\\*.*").c_str(), AttrArchive, search);
    while (status == 0) {
        // A child writes into another folder between two calls of the search.
        BoundedString<255> tail = scratch.Join("Out/").c_str();
        tail.Append(search.Name);
        // The search's stream stays open while the child runs, and the next call must go on from
        // the same place.
        ASSERT_EQ(Execute("/usr/bin/touch", tail), 0);
        seen.insert(Text(search.Name));
        status = FindNext(search);
    }
    EXPECT_EQ(status, 18);
    EXPECT_EQ(seen.size(), expected.size());
    // Together with the count above, this shows that no entry was skipped and none came twice.
    EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), expected.size());
    // Every alias the search gave leads back to a file of its own.
    std::set<std::string> made;
    for (const auto& entry : std::filesystem::directory_iterator(scratch.Join("Out")))
        made.insert(entry.path().filename().string());
    EXPECT_EQ(made, std::set<std::string>(seen.begin(), seen.end()));
}

// While a search goes on, the DOS name of the entry it found last (an alias or its own 8.3
// name) stands, in every other folder, for a file of the entry's host name: made under that
// name when missing, and found under it whatever that folder's own aliases or case variants say.
TEST(DriveView, EverySourcesDosNameStandsForItsHostNameInOtherFolders) {
    TempFolder scratch;
    scratch.MakeDirectory("V16");
    scratch.MakeDirectory("ASCII");
    // Aliases, a literal "~1" name beside the long name that then takes "~2", case twins, and
    // in the other folder files that its own names would give instead.
    for (const char* name : {"V16/Power supply.sch", "V16/Power supply 2.sch", "V16/PLAIN.SCH",
                             "V16/Mixed.Sch", "V16/LONGFI~1.PCB", "V16/longfilename2.pcb",
                             "V16/case.pcb", "V16/CASE.PCB", "ASCII/Power station.sch",
                             "ASCII/POWERS~2.SCH", "ASCII/Longfile keep.pcb", "ASCII/case.pcb"})
        scratch.WriteFile(name, name);
    // These two checks secure the premise: the other folder's own aliases already use names that
    // the source gives to different files, so a lookup by those aliases would reach the wrong
    // file.
    ASSERT_EQ(DriveDosName(scratch.Join("ASCII"), "Power station.sch"), "POWERS~1.SCH");
    ASSERT_EQ(DriveDosName(scratch.Join("ASCII"), "Longfile keep.pcb"), "LONGFI~1.PCB");
    // Aliases are numbered in byte order. A blank sorts before a dot, so "Power supply 2.sch"
    // takes ~1 and "Power supply.sch" takes ~2. CASE.PCB sorts before case.pcb and keeps the plain
    // name, which leaves CASE~1.PCB to the other.
    const std::map<std::string, std::string> expected = {
        {"POWERS~1.SCH", scratch.Join("ASCII/Power supply 2.sch")},
        {"POWERS~2.SCH", scratch.Join("ASCII/Power supply.sch")},
        {"PLAIN.SCH", scratch.Join("ASCII/PLAIN.SCH")},
        {"MIXED.SCH", scratch.Join("ASCII/Mixed.Sch")},
        {"LONGFI~1.PCB", scratch.Join("ASCII/LONGFI~1.PCB")},
        {"LONGFI~2.PCB", scratch.Join("ASCII/longfilename2.pcb")},
        {"CASE.PCB", scratch.Join("ASCII/CASE.PCB")},
        {"CASE~1.PCB", scratch.Join("ASCII/case.pcb")}};

    DirSearch search;
    BoundedString<79> pattern;
    const std::string text = DosOf(scratch, "V16\\*.*");
    pattern.Append(text.data(), static_cast<uint16_t>(text.size()));
    std::map<std::string, std::string> found;
    for (uint16_t status = FindFirst(pattern, 0x20, search); status == 0;
         status = FindNext(search)) {
        const std::string dos(search.Name.Data(), search.Name.Length());
        std::string records;
        // The target folder has the device and inode of the folder being searched, so no record is
        // written.
        DriveStandsForChild(DosOf(scratch, "V16\\" + dos), records);
        EXPECT_EQ(records, "") << "nothing for the source's own folder";
        DriveStandsForChild(DosOf(scratch, "ASCII\\" + dos), records);
        // The repeated call must not add the same record again.
        DriveStandsForChild(DosOf(scratch, "ASCII\\" + dos), records);
        EXPECT_EQ(std::count(records.begin(), records.end(), ';'), 1) << dos << ": " << records;
        // Plays the child's part in this process. Taking names replaces those of the previous
        // round, so each lookup sees only its own record.
        DriveTakeNames(records);
        // Lenient, because most of these files do not exist in the other folder and the path they
        // would get is what counts.
        found[dos] = Resolve(DosOf(scratch, "ASCII\\" + dos), DriveLookup::Lenient);
    }
    EXPECT_EQ(found, expected);

    // A search that has ended hands nothing over; a forged record naming a path is left.
    std::string records;
    // The end of the search has forgotten the entry found last, so even a name it once gave yields
    // no record.
    DriveStandsForChild(DosOf(scratch, "ASCII\\POWERS~1.SCH"), records);
    EXPECT_EQ(records, "");
    struct stat ascii;
    ASSERT_EQ(stat(scratch.Join("ASCII").c_str(), &ascii), 0);
    // The start of a record for a standing name: a plus sign, then the folder's device and inode.
    const std::string folder =
        "+" + std::to_string(ascii.st_dev) + " " + std::to_string(ascii.st_ino) + " ";
    // The first two hosts are refused, one for its slash and one for being "..", so the name still
    // leads to the real POWERS~2.SCH. The third is a plain name and is accepted, which shows that
    // the records are otherwise well formed.
    for (const std::string& host :
         {std::string("../V16/PLAIN.SCH"), std::string(".."), std::string("Power station.sch")}) {
        DriveTakeNames(folder + Hex("POWERS~2.SCH") + " " + Hex(host) + ";");
        EXPECT_EQ(Resolve(DosOf(scratch, "ASCII\\POWERS~2.SCH")),
                  scratch.Join(host == "Power station.sch" ? "ASCII/Power station.sch"
                                                           : "ASCII/POWERS~2.SCH"))
            << host;
    }
    // Clears the handed names, which would otherwise stay in force for later tests in this
    // process.
    DriveTakeNames("");
}

}  // namespace
