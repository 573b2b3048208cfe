// The conversion run through the scripted platform: the host's limit on command tails.
#include "convert/convert.h"

#include <gtest/gtest.h>

#include <string>

#include "app/shell.h"
#include "platform/testing/testplatform.h"
#include "settings/settings.h"

namespace {

namespace tp = TestPlatform;

// Replaces the whole text of a bounded string of any capacity; the length must fit in 16 bits.
template <uint16_t N>
void Assign(BoundedString<N>& target, const std::string& text) {
    target.Clear();
    target.Append(text.data(), static_cast<uint16_t>(text.size()));
}

// Puts both tools in HomeDir, so that StartConversion gets past its tool check and each test need
// only choose the three directories and the input files.
class TailLimit : public testing::Test {
protected:
    void SetUp() override {
        tp::Reset();
        Assign(HomeDir, "C:\\KELVORAN\\");
        tp::AddFile("C:\\KELVORAN\\PDIFIN.EXE", "tool");
        tp::AddFile("C:\\KELVORAN\\PDIFOUT.EXE", "tool");
    }
    // Runs the conversion with the key for the final prompt queued; gives the screen (UTF-8).
    static std::string Convert() {
        // One key is enough, because a run reads only at its closing prompt. A refused step prints
        // its error and goes on without waiting.
        tp::QueueKeys("\r");
        const tp::RunResult result = tp::Run([] { StartConversion(); });
        // StartConversion returns instead of halting, so the run has no exit status.
        EXPECT_FALSE(result.Status.has_value());
        EXPECT_EQ(tp::KeysLeft(), 0u);
        return tp::Utf8(result.Screen);
    }
};

const std::string LongFolder = std::string(69, 'L') + "\\";  // with "C:\" a 73-character folder

TEST_F(TailLimit, AStepWhoseTailIsTooLongIsNotStartedAndTheRunGoesOn) {
    // Step 1 fits in 126 characters; step 2 writes into a long output folder and does not.
    Assign(Dir16, "C:\\A\\");
    Assign(DirASCII, "C:\\B\\");
    // With this folder the second tail for ABCDEFGH.PCB is 3 + 12 + 10 + 1 + 5 + 12 + 1 + 73 + 12
    // = 129 characters, over the 126. S.PCB is 7 shorter and occurs twice, which gives 115, so its
    // step runs.
    Assign(Dir32, "C:\\" + LongFolder);
    tp::AddFile("C:\\A\\ABCDEFGH.PCB", "x");
    tp::AddFile("C:\\A\\S.PCB", "y");
    const std::string screen = Convert();

    // Both first steps and the second step of S.PCB; the refused one leaves no record.
    ASSERT_EQ(tp::ExecuteLog().size(), 3u);
    EXPECT_EQ(tp::ExecuteLog()[0].Tail,
              "/C C:\\KELVORAN\\PDIFOUT.EXE C:\\A\\ABCDEFGH.PCB C:\\B\\ABCDEFGH.PCB");
    EXPECT_EQ(tp::ExecuteLog()[1].Tail, "/C C:\\KELVORAN\\PDIFOUT.EXE C:\\A\\S.PCB C:\\B\\S.PCB");
    EXPECT_EQ(tp::ExecuteLog()[2].Tail.substr(0, 30), "/C C:\\KELVORAN\\PDIFIN.EXE C:\\B");
    EXPECT_LE(tp::ExecuteLog()[2].Tail.size(), 126u);
    for (const auto& record : tp::ExecuteLog()) EXPECT_TRUE(record.VectorsHandedBack);

    // The empty row after the error is the line end RunStep writes whether or not the tool
    // started; the dashes then close the file's entry.
    const std::string refused =
        "   Конвертация ASCII -> 32-разряд. :\r\n"
        "Error:  Командная строка длиннее 126 символов : шаг не выполнен\a\r\n\r\n---------------";
    EXPECT_NE(screen.find("   1. ФАЙЛ : C:\\A\\ABCDEFGH.PCB\r\n"), std::string::npos);
    EXPECT_NE(screen.find(refused), std::string::npos) << screen;
    EXPECT_NE(screen.find("   2. ФАЙЛ : C:\\A\\S.PCB"), std::string::npos);
    EXPECT_NE(screen.find("Процесс закончен. Нажмите на Enter ....\a\r\n"), std::string::npos);
}

TEST_F(TailLimit, WhenTheFirstStepIsNotStartedNeitherIsTheSecond) {
    // The long folder is now the input: 3 + 12 + 11 + 1 + 73 + 12 + 1 + 5 + 12 = 130 characters,
    // so the first step is refused.
    Assign(Dir16, "C:\\" + LongFolder);
    Assign(DirASCII, "C:\\B\\");
    Assign(Dir32, "C:\\C\\");
    tp::AddFile("C:\\" + LongFolder + "ABCDEFGH.PCB", "x");
    const std::string screen = Convert();
    EXPECT_TRUE(tp::ExecuteLog().empty());
    EXPECT_NE(screen.find("   Конвертация 16-разряд. ->  ASCII :\r\nError:  Командная строка "
                          "длиннее 126 символов : шаг не выполнен\a\r\n\r\n"),
              std::string::npos)
        << screen;
    // The second tail has only 61 characters and would fit. It is refused because RunStep looks at
    // previousStarted before the length, so PDIFIN.EXE never reads a file left in DirASCII by an
    // earlier run.
    EXPECT_NE(screen.find("   Конвертация ASCII -> 32-разряд. :\r\nError:  Не выполнен, так как "
                          "не выполнен предыдущий шаг\a\r\n\r\n---------------"),
              std::string::npos)
        << screen;
}

TEST_F(TailLimit, AHostWithoutTheLimitStartsEveryStep) {
    // CommandTailLength gives at most 255, so this limit cannot be exceeded and the 130-character
    // tail refused in the test above is started.
    tp::SetCommandTailLimit(0xFFFF);
    Assign(Dir16, "C:\\" + LongFolder);
    Assign(DirASCII, "C:\\B\\");
    Assign(Dir32, "C:\\C\\");
    tp::AddFile("C:\\" + LongFolder + "ABCDEFGH.PCB", "x");
    const std::string screen = Convert();
    ASSERT_EQ(tp::ExecuteLog().size(), 2u);
    EXPECT_EQ(screen.find("Error:"), std::string::npos);
    // The interpreter is looked up before every run.
    EXPECT_EQ(tp::ExecuteLog()[0].Program, "C:\\COMMAND.COM");
}

}  // namespace
