// The scripted test platform itself: the other unit tests trust its file system, keyboard
// and child-program record, so the rules they lean on are pinned down here.
#include "platform/testing/testplatform.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/shell.h"
#include "platform/console.h"
#include "platform/dirsearch.h"
#include "platform/environ.h"
#include "platform/exec.h"
#include "platform/file.h"
#include "platform/progpath.h"
#include "platform/runtime.h"
#include "platform/testing/texts.h"

namespace {

using TestPlatform::Operation;

class TestPlatformTest : public ::testing::Test {
protected:
    void SetUp() override { TestPlatform::Reset(); }

    // Collects names until the first nonzero status. A bad path therefore gives an empty list just
    // as an unmatched mask does, which is why the statuses themselves are checked on FindFirst
    // directly.
    static std::vector<std::string> Search(const char* pattern, uint8_t attributes = AttrArchive) {
        std::vector<std::string> names;
        DirSearch search;
        for (uint16_t status = FindFirst(pattern, attributes, search); status == 0;
             status = FindNext(search))
            names.push_back(Text(search.Name));
        return names;
    }
};

TEST_F(TestPlatformTest, SearchGivesPlainFilesInDirectoryOrder) {
    TestPlatform::AddFile("C:\\IN\\ZETA.PCB");
    TestPlatform::AddDirectory("C:\\IN\\SUB");
    TestPlatform::AddFile("C:\\IN\\alpha.sch", "", AttrReadOnly);
    TestPlatform::AddFile("C:\\IN\\HIDDEN.PCB", "", AttrHidden);
    TestPlatform::AddFile("C:\\IN\\SYSTEM.PCB", "", AttrSystem);
    TestPlatform::AddFile("C:\\IN\\NOEXT", "", AttrArchive);
    using Names = std::vector<std::string>;
    // ZETA before ALPHA shows the order of adding, not of the alphabet. "*.*" also takes NOEXT,
    // which has no extension, and the read-only attribute does not keep ALPHA.SCH out.
    EXPECT_EQ(Search("C:\\IN\\*.*"), (Names{"ZETA.PCB", "ALPHA.SCH", "NOEXT"}));
    EXPECT_EQ(Search("c:\\in\\*.PCB"), (Names{"ZETA.PCB"}));
    // Without a dot the mask has a blank extension, so ZETA.PCB fails on its extension although
    // its four letters would fit the five question marks.
    EXPECT_EQ(Search("C:\\IN\\?????"), (Names{"NOEXT"}));
    // SYSTEM.PCB stays out because the mask names directories and hidden files but not AttrSystem.
    EXPECT_EQ(Search("C:\\IN\\*.*", AttrArchive | AttrDirectory | AttrHidden),
              (Names{"ZETA.PCB", "SUB", "ALPHA.SCH", "HIDDEN.PCB", "NOEXT"}));

    DirSearch search;
    // The three statuses keep apart an existing directory with no match (18), a missing directory
    // (3) and a drive that is not there (15).
    EXPECT_EQ(FindFirst("C:\\IN\\*.DXF", AttrArchive, search), 18);
    EXPECT_EQ(FindFirst("C:\\NOWHERE\\*.*", AttrArchive, search), 3);
    EXPECT_EQ(FindFirst("D:\\*.*", AttrArchive, search), 15);
}

TEST_F(TestPlatformTest, SearchGoesOnAfterAChildProgramWroteFiles) {
    TestPlatform::AddFile("C:\\IN\\ONE.PCB");
    TestPlatform::AddFile("C:\\IN\\TWO.PCB");
    TestPlatform::SetExecuteHandler([](const std::string&, const std::string&) {
        TestPlatform::AddFile("C:\\OUT\\X.PCB", "made");
        return uint16_t{0};
    });
    DirSearch search;
    ASSERT_EQ(FindFirst("C:\\IN\\*.*", AttrArchive, search), 0);
    EXPECT_EQ(Text(search.Name), "ONE.PCB");
    // A second search is begun while the first is halfway, and a child then adds a file in another
    // directory. The first must still go on to TWO.PCB and then end with 18, so neither event may
    // move its place.
    DirSearch other;
    ASSERT_EQ(FindFirst("C:\\KELVORAN\\*.*", AttrArchive, other), 0);
    EXPECT_EQ(Execute("C:\\COMMAND.COM", "/C TOOL"), 0);
    ASSERT_EQ(FindNext(search), 0);
    EXPECT_EQ(Text(search.Name), "TWO.PCB");
    EXPECT_EQ(FindNext(search), 18);
    EXPECT_EQ(TestPlatform::FileBytes("C:\\OUT\\X.PCB"), "made");
}

TEST_F(TestPlatformTest, FilesFollowDosNameRules) {
    TestPlatform::SetCurrentDirectory("C:\\WORK");
    FileHandle handle = -1;
    ASSERT_EQ(FileCreate("new.txt", handle), 0);
    ASSERT_EQ(FileWrite(handle, "abc", 3), 0);
    uint16_t got = 0;
    char buffer[4];
    // Status 5 rather than 6: the handle is open, but FileCreate gave it no right to read.
    EXPECT_EQ(FileRead(handle, buffer, 4, got), 5);  // created for writing only
    EXPECT_EQ(FileCommit(handle), 0);
    ASSERT_EQ(FileClose(handle), 0);
    EXPECT_EQ(FileClose(handle), 6);
    EXPECT_EQ(FileCommit(handle), 6);
    EXPECT_EQ(TestPlatform::FileBytes("C:\\WORK\\NEW.TXT"), "abc");
    // The slashes, the step up and back down, the "." and the mixed case all reduce to
    // C:\WORK\NEW.TXT.
    EXPECT_TRUE(TestPlatform::IsFile("c:/work/../work/./New.Txt"));

    struct Case {
        const char* Name;
        FileAccess Access;
        uint16_t Status;
    } cases[] = {
        {"C:\\WORK\\NEW.TXT", FileAccess::ReadWrite, 0},
        {"..\\WORK\\NEW.TXT", FileAccess::ReadOnly, 0},
        {"C:\\WORK\\OLD.TXT", FileAccess::ReadOnly, 2},
        {"C:\\GONE\\NEW.TXT", FileAccess::ReadOnly, 3},
        {"C:\\WORK\\NEW.TXT\\", FileAccess::ReadOnly, 3},
        {"C:\\WORK", FileAccess::ReadOnly, 5},
        {"A:\\NEW.TXT", FileAccess::ReadOnly, 15},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FileOpen(c.Name, c.Access, handle), c.Status) << c.Name;
        // Only a successful open is closed here, so the count of 0 after the loop also proves that
        // the refused opens left no handle behind.
        if (c.Status == 0) FileClose(handle);
    }
    EXPECT_EQ(TestPlatform::OpenHandleCount(), 0);

    TestPlatform::SetAttributes("C:\\WORK\\NEW.TXT", AttrReadOnly);
    EXPECT_EQ(FileCreate("C:\\WORK\\NEW.TXT", handle), 5);
    EXPECT_EQ(FileOpen("C:\\WORK\\NEW.TXT", FileAccess::WriteOnly, handle), 5);

    EXPECT_EQ(MakeDirectory("C:\\WORK\\SUB"), 0);
    // The same directory in other letters already exists, hence 5. Next, 3 stands for the missing
    // level A and for the trailing backslash, and the root gives 5 because it exists.
    EXPECT_EQ(MakeDirectory("c:\\work\\sub"), 5);
    EXPECT_EQ(MakeDirectory("C:\\WORK\\A\\B"), 3);
    EXPECT_EQ(MakeDirectory("C:\\WORK\\C\\"), 3);
    EXPECT_EQ(MakeDirectory("C:\\"), 5);
    // The refused calls must leave nothing behind: neither A nor C appears.
    EXPECT_EQ(TestPlatform::ListDirectory("C:\\WORK"),
              (std::vector<std::string>{"NEW.TXT", "SUB"}));
}

TEST_F(TestPlatformTest, CurrentDirectoryAndSameDirectory) {
    BoundedString<67> path;
    GetCurrentDirectory('c', path);
    EXPECT_EQ(Text(path), "C:\\");
    TestPlatform::SetCurrentDirectory("C:\\PCAD\\WORK");
    GetCurrentDirectory('C', path);
    EXPECT_EQ(Text(path), "C:\\PCAD\\WORK");
    // Drive D is not in the model, yet the call answers with its root instead of keeping the path
    // from the call before.
    GetCurrentDirectory('d', path);
    EXPECT_EQ(Text(path), "D:\\");
    EXPECT_EQ(GetCurrentDrive(), 'C');

    EXPECT_TRUE(SameDirectory("C:\\PCAD\\WORK\\", "c:\\pcad\\work"));
    EXPECT_TRUE(SameDirectory("C:\\PCAD\\WORK\\", "..\\WORK\\."));
    EXPECT_TRUE(SameDirectory("C:\\PCAD\\V16\\", "C:\\PCAD\\X\\..\\V16\\"));
    EXPECT_FALSE(SameDirectory("C:\\PCAD\\V16\\", "C:\\PCAD\\V32\\"));
    // Names on a drive that cannot be resolved are still compared, without regard to case.
    EXPECT_TRUE(SameDirectory("D:\\ONE\\", "d:\\one\\"));
    EXPECT_FALSE(SameDirectory("D:\\ONE\\", "D:\\TWO\\"));
}

TEST_F(TestPlatformTest, FailuresHonourSkipCountAndFile) {
    TestPlatform::AddFile("C:\\A.TXT");
    TestPlatform::AddFile("C:\\B.TXT");
    // One open of A.TXT passes, the next two fail with 4, and the fourth passes again as the count
    // is used up.
    TestPlatform::FailOperation(Operation::FileOpen, 4, 1, 2, "C:\\A.TXT");
    FileHandle handle;
    std::vector<uint16_t> statuses;
    for (int i = 0; i < 4; ++i) {
        statuses.push_back(FileOpen("C:\\A.TXT", FileAccess::ReadOnly, handle));
        if (statuses.back() == 0) FileClose(handle);
        // Opening B.TXT between the attempts must neither fail nor use up the skip or the count;
        // otherwise the statuses for A.TXT would shift.
        EXPECT_EQ(FileOpen("C:\\B.TXT", FileAccess::ReadOnly, handle), 0);
        FileClose(handle);
    }
    EXPECT_EQ(statuses, (std::vector<uint16_t>{0, 4, 4, 0}));
}

TEST_F(TestPlatformTest, ChildProgramsAreRecordedAsTheyReceiveTheirTail) {
    BoundedString<255> comspec;
    GetEnvironment("COMSPEC", comspec);
    EXPECT_EQ(Text(comspec), "C:\\COMMAND.COM");
    // Variable names are matched with case. The string still holds the earlier answer, so its
    // being empty shows that a failed lookup clears it.
    GetEnvironment("comspec", comspec);
    EXPECT_TRUE(comspec.Empty());
    // The second COMSPEC is added behind the first, and the lookup goes on giving the first.
    TestPlatform::SetEnvironment("COMSPEC", "C:\\SECOND.COM");
    GetEnvironment("COMSPEC", comspec);
    EXPECT_EQ(Text(comspec), "C:\\COMMAND.COM");

    std::string tail(200, 't');
    // The first swap hands the vectors back for the first child and the second swap takes them
    // again, so the log must show true and then false.
    SwapVectors();
    Execute(comspec, BoundedString<255>(tail.c_str()));
    SwapVectors();
    Execute(comspec, "/C X");
    // The limit applies at the time of the call: the 200 characters were cut to 126 before and now
    // pass whole under 250.
    TestPlatform::SetCommandTailLimit(250);
    EXPECT_EQ(CommandTailLimit(), 250);
    Execute(comspec, BoundedString<255>(tail.c_str()));
    const auto& log = TestPlatform::ExecuteLog();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].Program, "C:\\COMMAND.COM");
    EXPECT_EQ(log[0].Tail, tail.substr(0, 126));
    EXPECT_TRUE(log[0].VectorsHandedBack);
    EXPECT_FALSE(log[1].VectorsHandedBack);
    EXPECT_EQ(log[2].Tail, tail);
    EXPECT_EQ(TestPlatform::SwapVectorsCount(), 2);

    TestPlatform::SetProgramPath("A:\\KEL.EXE");
    BoundedString<255> path;
    GetProgramPath(path);
    EXPECT_EQ(Text(path), "A:\\KEL.EXE");
}

TEST_F(TestPlatformTest, KeysScreenAndTheEndOfTheProgram) {
    // The length is given because the text holds a zero byte, at which a plain literal would end.
    // An extended key arrives as two reads, 0 and then its scan code.
    TestPlatform::QueueKeys(std::string("a\0\x3b", 3));
    EXPECT_TRUE(KeyPressed());
    EXPECT_EQ(ReadKey(), 'a');
    EXPECT_EQ(ReadKey(), 0);
    EXPECT_EQ(ReadKey(), 0x3b);
    EXPECT_EQ(TestPlatform::KeysLeft(), 0u);

    // Out of keys: the break key ends the program, whether it reads or polls.
    TestPlatform::RunResult read = TestPlatform::Run([] { ReadKey(); });
    EXPECT_EQ(read.Status, 255);
    EXPECT_EQ(read.Screen, "^C\r\n");
    // The loop has no way out of its own; it ends only because repeated false answers from
    // KeyPressed turn into the break key.
    TestPlatform::RunResult poll = TestPlatform::Run([] {
        while (!KeyPressed()) {
        }
    });
    EXPECT_EQ(poll.Status, 255);

    TestPlatform::Reset();
    TestPlatform::QueueKeys("1");
    // The program makes a single ReadKey with "1" queued ahead of the break, so the break must act
    // without a second read and before "after" reaches the screen.
    TestPlatform::QueueBreak();
    TestPlatform::RunResult broken = TestPlatform::Run([] {
        WriteText("before");
        ReadKey();
        WriteText("after");
    });
    EXPECT_EQ(broken.Status, 255);
    EXPECT_EQ(broken.Screen, "before^C\r\n");

    TestPlatform::Reset();
    TestPlatform::RunResult ran = TestPlatform::Run([] {
        WriteText("one");
        ClearScreen();
        WriteLine("two");
        ClearScreen();
    });
    // An empty status tells a plain return from Halt(0).
    EXPECT_FALSE(ran.Status.has_value());
    // The text ends with a clear, so an empty last page follows it; two clears give three pages.
    EXPECT_EQ(TestPlatform::Pages(), (std::vector<std::string>{"one", "two\r\n", ""}));
    EXPECT_EQ(TestPlatform::ClearCount(), 2);

    // Armed without a count, this fails every later write as well, yet the error report still
    // reaches the screen. "lost" does not, as a failed write adds nothing.
    TestPlatform::FailOperation(Operation::ScreenWrite, 29);
    TestPlatform::RunResult failed = TestPlatform::Run([] { WriteText("lost"); });
    EXPECT_EQ(failed.Status, 29);
    EXPECT_EQ(failed.Screen, "Runtime error 29\r\n");

    EXPECT_EQ(TestPlatform::Run([] { Halt(7); }).Status, 7);
    // A code above 255 ends as status 255; keeping only its low byte would turn 256 into 0, a
    // success.
    EXPECT_EQ(TestPlatform::Run([] { RuntimeError(256); }).Status, 255);
}

TEST_F(TestPlatformTest, CodePage866RoundTrip) {
    // Starts at 1, so the zero byte is not covered.
    std::string all;
    for (int code = 1; code < 256; ++code) all += static_cast<char>(code);
    EXPECT_EQ(TestPlatform::Cp866(TestPlatform::Utf8(all)), all);
    // The round trip alone would pass with any one-to-one table; these fixed bytes tie the
    // conversion to the real code page.
    EXPECT_EQ(TestPlatform::Cp866("Настройки ё"), "\x8d\xa0\xe1\xe2\xe0\xae\xa9\xaa\xa8 \xf1");
}

// The program's own code is built without exceptions; the end of the program must still
// come back through all of its frames.
TEST_F(TestPlatformTest, TheWholeProgramEndsIntoTheTest) {
    // This is the only key queued. Were the program to wait for another, the break key would end
    // it with 255, so status 0 shows that one key was enough.
    TestPlatform::QueueKeys("\x1b");
    TestPlatform::RunResult result = TestPlatform::Run([] { ProgramMain(); });
    EXPECT_EQ(result.Status, 0);
    EXPECT_FALSE(result.RuntimeError);
    EXPECT_EQ(TestPlatform::ConsoleInitCount(), 1);
}

}  // namespace
