#include "platform/posix/driveview/handednames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "platform/posix/driveview/dirnames.h"
#include "platform/posix/driveview/hosttest.h"

namespace {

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
