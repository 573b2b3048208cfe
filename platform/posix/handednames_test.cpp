#include "platform/posix/handednames.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "platform/dirsearch.h"
#include "platform/posix/dirnames.h"
#include "platform/posix/hosttest.h"

namespace {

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
    TempFolder scratch;
    scratch.MakeDirectory("Long folder");
    scratch.WriteFile("Long folder/Long name b.pcb", "b");
    scratch.WriteFile("Long folder/Long name c.pcb", "c");
    scratch.WriteFile("Long folder/PLAIN.PCB", "plain");
    ASSERT_TRUE(BackDate(scratch));
    ASSERT_TRUE(BackDate(scratch, "Long folder"));
    EXPECT_EQ(DriveDosName(scratch.Path(), "Long folder"), "LONGFO~1");
    EXPECT_EQ(DriveDosName(scratch.Join("Long folder"), "Long name c.pcb"), "LONGNA~2.PCB");

    std::string records;
    DriveNamesForChild(DosOf(scratch, "LONGFO~1\\PLAIN.PCB"), records);
    EXPECT_EQ(records.size(), records.find(Hex("Long folder")) + Hex("Long folder").size() + 1)
        << "one record, for the folder only: " << records;
    records.clear();
    DriveNamesForChild(DosOf(scratch, "LONGFO~1\\LONGNA~9.PCB"), records);
    EXPECT_EQ(std::count(records.begin(), records.end(), ';'), 1) << "none for what is missing";
    records.clear();
    DriveNamesForChild(DosOf(scratch, "longfo~1\\longna~2.pcb"), records);
    ASSERT_EQ(std::count(records.begin(), records.end(), ';'), 2) << records;
    EXPECT_NE(records.find(Hex("LONGNA~2.PCB") + " " + Hex("Long name c.pcb") + ";"),
              std::string::npos);

    // A record stands for the folder as it was: even one that says otherwise than the
    // folder's names is believed while the folder is unchanged...
    std::string swapped = records;
    swapped.replace(swapped.find(Hex("Long name c.pcb")), Hex("Long name c.pcb").size(),
                    Hex("PLAIN.PCB"));
    DriveTakeNames(swapped);
    EXPECT_EQ(Resolve(DosOf(scratch, "LONGFO~1\\LONGNA~2.PCB")),
              scratch.Join("Long folder/PLAIN.PCB"));
    // ...and left once it has changed: the names now number a, b, c.
    scratch.WriteFile("Long folder/Long name a.pcb", "a");
    EXPECT_EQ(Resolve(DosOf(scratch, "LONGFO~1\\LONGNA~2.PCB")),
              scratch.Join("Long folder/Long name b.pcb"));
    EXPECT_EQ(Resolve(DosOf(scratch, "LONGFO~1\\LONGNA~3.PCB")),
              scratch.Join("Long folder/Long name c.pcb"));

    // Records that name a path, or no entry at all, are left.
    scratch.WriteFile("OUTSIDE.PCB", "");
    ASSERT_TRUE(BackDate(scratch));
    ASSERT_TRUE(BackDate(scratch, "Long folder"));
    EXPECT_EQ(DriveDosName(scratch.Path(), "Long folder"), "LONGFO~1");
    EXPECT_EQ(DriveDosName(scratch.Join("Long folder"), "Long name c.pcb"), "LONGNA~3.PCB");
    records.clear();
    DriveNamesForChild(DosOf(scratch, "LONGFO~1\\LONGNA~3.PCB"), records);
    ASSERT_NE(records.find(Hex("Long name c.pcb")), std::string::npos) << records;
    for (const std::string& host :
         {std::string("../OUTSIDE.PCB"), std::string("."), std::string("Long name b.pcb\0x", 17)}) {
        std::string forged = records;
        forged.replace(forged.find(Hex("Long name c.pcb")), Hex("Long name c.pcb").size(),
                       Hex(host));
        DriveTakeNames(forged);
        EXPECT_EQ(Resolve(DosOf(scratch, "LONGFO~1\\LONGNA~3.PCB")),
                  scratch.Join("Long folder/Long name c.pcb"))
            << host;
    }
    DriveTakeNames("1 2 x;");
    DriveTakeNames("");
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
    for (const char* name :
         {"V16/Power supply.sch", "V16/Power supply 2.sch", "V16/PLAIN.SCH", "V16/Mixed.Sch",
          "V16/LONGFI~1.PCB", "V16/longfilename2.pcb", "V16/case.pcb", "V16/CASE.PCB",
          "ASCII/Power station.sch", "ASCII/POWERS~2.SCH", "ASCII/Longfile keep.pcb",
          "ASCII/case.pcb"})
        scratch.WriteFile(name, name);
    ASSERT_EQ(DriveDosName(scratch.Join("ASCII"), "Power station.sch"), "POWERS~1.SCH");
    ASSERT_EQ(DriveDosName(scratch.Join("ASCII"), "Longfile keep.pcb"), "LONGFI~1.PCB");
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
        DriveStandsForChild(DosOf(scratch, "V16\\" + dos), records);
        EXPECT_EQ(records, "") << "nothing for the source's own folder";
        DriveStandsForChild(DosOf(scratch, "ASCII\\" + dos), records);
        DriveStandsForChild(DosOf(scratch, "ASCII\\" + dos), records);
        EXPECT_EQ(std::count(records.begin(), records.end(), ';'), 1) << dos << ": " << records;
        DriveTakeNames(records);
        found[dos] = Resolve(DosOf(scratch, "ASCII\\" + dos), DriveLookup::Lenient);
    }
    EXPECT_EQ(found, expected);

    // A search that has ended hands nothing over; a forged record naming a path is left.
    std::string records;
    DriveStandsForChild(DosOf(scratch, "ASCII\\POWERS~1.SCH"), records);
    EXPECT_EQ(records, "");
    struct stat ascii;
    ASSERT_EQ(stat(scratch.Join("ASCII").c_str(), &ascii), 0);
    const std::string folder =
        "+" + std::to_string(ascii.st_dev) + " " + std::to_string(ascii.st_ino) + " ";
    for (const std::string& host :
         {std::string("../V16/PLAIN.SCH"), std::string(".."), std::string("Power station.sch")}) {
        DriveTakeNames(folder + Hex("POWERS~2.SCH") + " " + Hex(host) + ";");
        EXPECT_EQ(Resolve(DosOf(scratch, "ASCII\\POWERS~2.SCH")),
                  scratch.Join(host == "Power station.sch" ? "ASCII/Power station.sch"
                                                           : "ASCII/POWERS~2.SCH"))
            << host;
    }
    DriveTakeNames("");
}

// Names read within the tick of a folder's last change could miss a change that follows in
// the same tick, so none are handed over from such a folder.
TEST(DriveView, NoNamesAreHandedFromAFolderJustChanged) {
    TempFolder scratch;
    scratch.WriteFile("Long name.pcb", "");
    EXPECT_EQ(DriveDosName(scratch.Path(), "Long name.pcb"), "LONGNA~1.PCB");
    std::string records;
    DriveNamesForChild(DosOf(scratch, "LONGNA~1.PCB"), records);
    EXPECT_EQ(records, "");
}

}  // namespace
