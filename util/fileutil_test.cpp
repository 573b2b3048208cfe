/*
 * Checks the path walk and the file probe against a simulated platform. NextPathComponent is
 * tested alone, one step per row, since it works only on its arguments. CreatePath is judged by
 * the log of directory attempts, which shows the order and the failures that it keeps to itself,
 * and FileExists by its answer together with the log of opens. The platform's state is shared by
 * the whole program, so it has to be reset before a test, and before each row where a row compares
 * the whole log.
 */
#include "util/fileutil.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dirsearch.h"
#include "platform/testing/testplatform.h"
#include "platform/testing/texts.h"

namespace {

// Fixture for the tests that reach the platform. The two helpers read one log, so entry i of
// Attempts and entry i of Statuses belong to the same attempt. Both cover everything since the
// last Reset, not just the latest CreatePath call.
class FileUtil : public ::testing::Test {
protected:
    void SetUp() override { TestPlatform::Reset(); }

    static std::vector<std::string> Attempts() {
        std::vector<std::string> names;
        for (const auto& attempt : TestPlatform::MakeDirectoryLog()) names.push_back(attempt.Name);
        return names;
    }
    static std::vector<uint16_t> Statuses() {
        std::vector<uint16_t> statuses;
        for (const auto& attempt : TestPlatform::MakeDirectoryLog())
            statuses.push_back(attempt.Status);
        return statuses;
    }
};

// One call of NextPathComponent: the path, the state going in, and the state expected afterwards.
// Position counts from 1, and Prefix holds what earlier steps would have gathered.
struct StepCase {
    std::string Path;
    uint8_t Position;
    std::string Prefix;
    bool First;
    uint8_t PositionAfter;
    std::string PrefixAfter;
    bool MoreAfter;
};

TEST(NextPathComponent, OneStepAtATime) {
    const std::string long70(70, 'L');
    StepCase cases[] = {
        // The walk of C:\PCAD\V16\ step by step.
        {"C:\\PCAD\\V16\\", 1, "", true, 4, "C:", true},
        {"C:\\PCAD\\V16\\", 4, "C:", false, 9, "C:\\PCAD", true},
        {"C:\\PCAD\\V16\\", 9, "C:\\PCAD", false, 12, "C:\\PCAD\\V16", false},
        // Without the final "\" the last component runs to the end.
        {"C:\\PCAD\\V16", 9, "C:\\PCAD", false, 11, "C:\\PCAD\\V16", false},
        // Paths of 3 characters or fewer only clear More.
        {"C:\\", 1, "KEEP", true, 1, "KEEP", false},
        {"V16", 2, "KEEP", false, 2, "KEEP", false},
        {"", 1, "", true, 1, "", false},
        // Position on a "\" appends nothing and moves one place on...
        {"C:\\PCAD\\\\V16\\", 9, "C:\\PCAD", false, 10, "C:\\PCAD", false},
        {"\\PCAD\\V16\\", 1, "", true, 2, "", false},
        // ... or stays at the length of the path when that "\" is the last character.
        {"C:\\PCAD\\", 8, "C:\\PCAD", false, 8, "C:\\PCAD", false},
        // "/" and ":" are ordinary characters.
        {"C:/PCAD/V16/", 1, "", true, 12, "C:/PCAD/V16/", false},
        // The path is cut to 67 characters before the scan, the prefix kept within 67.
        {long70, 1, "", true, 67, long70.substr(0, 67), false},
        {"C:\\ABCDE", 4, std::string(65, 'P'), false, 8, std::string(65, 'P') + "\\A", false},
    };
    for (const StepCase& c : cases) {
        uint8_t position = c.Position;
        BoundedString<67> prefix = Make<67>(c.Prefix);
        // Starts as the opposite of the expected value, so a step that forgets to write it fails
        // the row.
        bool more = !c.MoreAfter;
        // Position, prefix and more are changed in place. In the last row the prefix holds 65
        // bytes, so the separator and the "A" fill it to 67 and "BCDE" is dropped, while the
        // position still moves on to 8.
        NextPathComponent(position, Make<67>(c.Path), prefix, more, c.First);
        // The position is a uint8_t, which a stream would print as a character; int makes it a
        // number.
        EXPECT_EQ(position, c.PositionAfter) << c.Path << " from " << int(c.Position);
        EXPECT_EQ(Text(prefix), c.PrefixAfter) << c.Path << " from " << int(c.Position);
        EXPECT_EQ(more, c.MoreAfter) << c.Path << " from " << int(c.Position);
    }
}

// The length limit applies to the gathered prefix, not to the component: "A" is passed over, but
// "A\BC" has 4 characters and is attempted, while "A\B" with 3 is not. A leading separator gives
// an empty first component, so that walk ends with nothing attempted.
TEST_F(FileUtil, CreatePathMakesEveryLevelLongerThanThree) {
    struct Case {
        std::string Path;
        std::vector<std::string> Attempts;
    } cases[] = {
        {"C:\\PCAD\\V16\\", {"C:\\PCAD", "C:\\PCAD\\V16"}},
        {"C:\\PCAD\\V16", {"C:\\PCAD", "C:\\PCAD\\V16"}},
        {"C:\\V16\\", {"C:\\V16"}},
        {"C:\\", {}},
        {"C:", {}},
        {"V16\\", {}},
        {"WORK\\", {"WORK"}},
        {"A\\B\\", {}},
        {"A\\BC\\", {"A\\BC"}},
        {"\\PCAD\\V16\\", {}},
        {"C:/PCAD/V16/", {"C:/PCAD/V16/"}},
        // The empty component between two "\" ends the walk after one more attempt.
        {"C:\\PCAD\\\\V16\\", {"C:\\PCAD", "C:\\PCAD"}},
        {"C:\\PCAD\\V16\\\\", {"C:\\PCAD", "C:\\PCAD\\V16", "C:\\PCAD\\V16"}},
    };
    for (const Case& c : cases) {
        TestPlatform::Reset();
        CreatePath(Make<67>(c.Path));
        EXPECT_EQ(Attempts(), c.Attempts) << c.Path;
    }
}

TEST_F(FileUtil, CreatePathMakesTheDirectories) {
    CreatePath("C:\\PCAD\\V16\\");
    EXPECT_TRUE(TestPlatform::IsDirectory("C:\\PCAD\\V16"));
    EXPECT_EQ(Statuses(), (std::vector<uint16_t>{0, 0}));

    // Levels that exist already pass without a word, and their attempts are still made.
    CreatePath("C:\\PCAD\\V32\\");
    EXPECT_TRUE(TestPlatform::IsDirectory("C:\\PCAD\\V32"));
    // The log runs on from the first call: 5 answers the attempt on the existing C:\PCAD, and the
    // last 0 is the new V32.
    EXPECT_EQ(Statuses(), (std::vector<uint16_t>{0, 0, 5, 0}));
    EXPECT_TRUE(TestPlatform::Screen().empty());
}

TEST_F(FileUtil, CreatePathRepeatsTheLevelBeforeADoubleSeparator) {
    CreatePath("C:\\PCAD\\\\V16\\");
    // The empty component leaves the prefix unchanged but CreatePath still attempts it, so C:\PCAD
    // is tried again and answers 5. The walk is over by then, and V16 is not reached.
    EXPECT_EQ(Statuses(), (std::vector<uint16_t>{0, 5}));
    EXPECT_TRUE(TestPlatform::IsDirectory("C:\\PCAD"));
    EXPECT_FALSE(TestPlatform::IsDirectory("C:\\PCAD\\V16"));
}

TEST_F(FileUtil, CreatePathRelativeLevelsNeedTheirParent) {
    TestPlatform::SetCurrentDirectory("C:\\WORK");
    // The level "A" is too short to be attempted, so "A\BC" finds no parent and fails with 3. Once
    // the parent is added by hand, the same call succeeds.
    CreatePath("A\\BC\\");
    EXPECT_FALSE(TestPlatform::IsDirectory("C:\\WORK\\A\\BC"));
    TestPlatform::AddDirectory("C:\\WORK\\A");
    CreatePath("A\\BC\\");
    EXPECT_TRUE(TestPlatform::IsDirectory("C:\\WORK\\A\\BC"));
    EXPECT_EQ(Statuses(), (std::vector<uint16_t>{3, 0}));
}

TEST_F(FileUtil, CreatePathCutsALongPathToSixtySevenCharacters) {
    std::string path = "C:";
    std::vector<std::string> expected;
    for (int level = 1; level <= 7; ++level) {
        // Each level adds 9 characters, so seven of them after "C:" give 65; the next separator is
        // the 66th.
        path += "\\LEVEL" + std::to_string(level) + "XY";
        expected.push_back(path);
    }
    path += "\\LONGNAME\\";  // 66 characters before it: only its "L" survives the cut
    ASSERT_GT(path.size(), 67u);
    expected.push_back(path.substr(0, 67));
    CreatePath(Make<67>(path));
    EXPECT_EQ(Attempts(), expected);
    // Every attempt succeeds because the walk goes from the shortest level to the longest, so each
    // parent has just been made.
    EXPECT_EQ(Statuses(), std::vector<uint16_t>(expected.size(), 0));
    EXPECT_TRUE(TestPlatform::IsDirectory(path.substr(0, 67)));
}

TEST_F(FileUtil, CreatePathPassesOverEveryFailure) {
    struct Case {
        std::string Path;
        uint16_t Injected;  // 0: none
        std::vector<uint16_t> Statuses;
    } cases[] = {
        {"D:\\PCAD\\V16\\", 0, {15, 15}},             // no such drive
        {"C:\\PCAD\\V16\\", 19, {19, 19}},            // write-protected medium
        {"C:\\KELVORAN\\KELVORAN.EXE\\", 0, {5, 5}},  // a file of that name
    };
    for (const Case& c : cases) {
        // Also clears the failure injected by the row before: the third row expects 5, not 19.
        // That row adds no file of its own and relies on what the platform holds after a reset.
        TestPlatform::Reset();
        if (c.Injected != 0)
            TestPlatform::FailOperation(TestPlatform::Operation::MakeDirectory, c.Injected);
        TestPlatform::RunResult result = TestPlatform::Run([&] { CreatePath(Make<67>(c.Path)); });
        // No status means that CreatePath returned normally instead of ending the program.
        EXPECT_FALSE(result.Status.has_value()) << c.Path;
        EXPECT_TRUE(result.Screen.empty()) << c.Path;
        EXPECT_EQ(Statuses(), c.Statuses) << c.Path;
    }
}

TEST_F(FileUtil, FileExistsOpensForReadingAndWriting) {
    TestPlatform::AddFile("C:\\PCAD\\PDIFIN.EXE", "MZ", AttrReadOnly);
    EXPECT_FALSE(FileExists("C:\\PCAD\\PDIFIN.EXE"));
    TestPlatform::SetAttributes("C:\\PCAD\\PDIFIN.EXE", AttrArchive);
    EXPECT_TRUE(FileExists("c:\\pcad\\pdifin.exe"));
    EXPECT_FALSE(FileExists("C:\\PCAD\\PDIFOUT.EXE"));
    EXPECT_FALSE(FileExists("C:\\NOWHERE\\PDIFOUT.EXE"));
    EXPECT_FALSE(FileExists("C:\\PCAD"));
    EXPECT_FALSE(FileExists("D:\\PDIFIN.EXE"));

    const auto& log = TestPlatform::FileOpenLog();
    // Six calls, one open each. The first two entries are the same file, refused with 5 while
    // read-only and opened once the attribute is gone.
    ASSERT_EQ(log.size(), 6u);
    for (const auto& attempt : log) EXPECT_EQ(attempt.Access, FileAccess::ReadWrite);
    EXPECT_EQ(log[0].Status, 5);
    EXPECT_EQ(log[1].Status, 0);
    EXPECT_EQ(TestPlatform::OpenHandleCount(), 0);
    // Opening for writing must leave the contents alone, since the probe runs on real files.
    EXPECT_EQ(TestPlatform::FileBytes("C:\\PCAD\\PDIFIN.EXE"), "MZ");
}

TEST_F(FileUtil, FileExistsCutsTheNameToSeventyNine) {
    // Exactly 79 characters (3 + 76), so the cut removes "TAIL" and nothing else.
    std::string name = "C:\\" + std::string(76, 'N');
    TestPlatform::AddFile(name.substr(0, 79), "");
    EXPECT_TRUE(FileExists(Make<79>(name + "TAIL")));
    EXPECT_EQ(TestPlatform::FileOpenLog().back().Name, name.substr(0, 79));
}

TEST_F(FileUtil, FileExistsEndsTheProgramWhenTheCloseFails) {
    TestPlatform::FailOperation(TestPlatform::Operation::FileClose, 6);
    // The open succeeds and only the close fails, which FileExists turns into a run-time error.
    // Run catches the end of the program, so the test can go on to inspect it.
    TestPlatform::RunResult result = TestPlatform::Run([] { FileExists("C:\\COMMAND.COM"); });
    ASSERT_TRUE(result.Status.has_value());
    EXPECT_EQ(*result.Status, 6);
    EXPECT_TRUE(result.RuntimeError);
    EXPECT_EQ(result.Screen, "Runtime error 6\r\n");
}

TEST_F(FileUtil, FileExistsLeavesNoFailureForLater) {
    // The failure strikes the first open alone; the second call shows that nothing of it lingers.
    TestPlatform::FailOperation(TestPlatform::Operation::FileOpen, 4, 0, 1);
    EXPECT_FALSE(FileExists("C:\\COMMAND.COM"));
    EXPECT_TRUE(FileExists("C:\\COMMAND.COM"));
}

}  // namespace
