// The main menu and every way out of the program, through a real terminal.
#include "harness/menu.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "harness/screen.h"
#include "harness/session.h"

namespace {

using harness::ExitStatus;
using harness::ExpectExitCode;
using harness::Input;
using harness::MenuText;
using harness::Session;
using harness::StartMenu;
using harness::TempFolder;

constexpr const char* BannerTitle = "  Программа конвертации файлов PCAD (Kelvoran.exe)";
constexpr const char* BannerDots = "  ................................................";
constexpr const char* Clear = "\x1b[H\x1b[2J";

// The menu, and nothing else on the screen.
void ExpectMenu(Session& s) {
    const auto screen = s.Screen();
    for (int row = 1; row <= 25; ++row) EXPECT_EQ(screen[row - 1], MenuText(row)) << "row " << row;
    EXPECT_EQ(s.Cursor(), harness::AtMenu);
}

void ExpectBanner(Session& s) {
    EXPECT_EQ(s.Row(6), BannerTitle) << s.ScreenText();
    EXPECT_EQ(s.Row(7), BannerDots) << s.ScreenText();
}

TEST(Menu, ShowsTheMenuAndWaits) {
    Session s;
    StartMenu(s);
    ExpectMenu(s);
    const std::vector<std::string>& menu = harness::MenuAsTheUserReadsIt;
    for (size_t row = 1; row <= menu.size(); ++row)
        EXPECT_EQ(s.Row(static_cast<int>(row)), menu[row - 1]) << "row " << row;
    EXPECT_TRUE(s.Running());
    EXPECT_EQ(s.Output().find('\a'), std::string::npos) << "the menu rings no bell";
    // The terminal is in the program's mode while it runs.
    const termios mode = s.ModeNow();
    EXPECT_EQ(mode.c_lflag & (ECHO | ICANON | ISIG), 0u);
    EXPECT_EQ(mode.c_iflag & ICRNL, 0u);
}

TEST(Menu, EscAsFirstKeyShowsTheBannerAndEndsWithZero) {
    Session s;
    StartMenu(s);
    const size_t clears = s.Count(Clear);
    s.Send("\x1b");
    ExpectExitCode(s, 0);
    ExpectBanner(s);
    EXPECT_EQ(s.Row(5), "");
    EXPECT_EQ(s.Count(Clear), clears + 1) << "only the banner clears the screen once more";
    EXPECT_EQ(s.Output().find("^C"), std::string::npos);
    EXPECT_TRUE(harness::SameMode(s.ModeNow(), s.ModeBefore()));
}

TEST(Menu, AltRightBracketActsAsEsc) {
    // Alt+] is 0 and then scan code 1Bh, which the menu's second pass takes as Esc.
    Session s;
    StartMenu(s);
    const size_t clears = s.Count(Clear);
    s.Send("\x1b]");
    ExpectExitCode(s, 0);
    ExpectBanner(s);
    EXPECT_EQ(s.Count(Clear), clears + 2) << "one redraw for the 0, then the banner";
}

struct RedrawCase {
    const char* Name;
    const char* Keys;
    size_t Redraws;
};

class MenuRedraw : public testing::TestWithParam<RedrawCase> {};

TEST_P(MenuRedraw, RedrawsAndDoesNothingElse) {
    Session s;
    StartMenu(s);
    const size_t clears = s.Count(Clear);
    s.Send(GetParam().Keys);
    ASSERT_TRUE(s.WaitUntil([&] { return s.Count(Clear) >= clears + GetParam().Redraws; }))
        << s.ScreenText();
    ASSERT_TRUE(s.WaitQuiet());
    EXPECT_EQ(s.Count(Clear), clears + GetParam().Redraws);
    EXPECT_TRUE(s.Running());
    ExpectMenu(s);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, MenuRedraw,
    testing::Values(RedrawCase{"Letter", "x", 1}, RedrawCase{"CyrillicLetter", "ж", 1},
                    RedrawCase{"Enter", "\r", 1}, RedrawCase{"Space", " ", 1},
                    RedrawCase{"CtrlC", "\x03", 1},
                    // Extended keys: the 0 and the scan code, one pass each.
                    RedrawCase{"F1", "\x1bOP", 2}, RedrawCase{"Up", "\x1b[A", 2},
                    RedrawCase{"CtrlRight", "\x1b[1;5C", 2}, RedrawCase{"F12", "\x1b[24~", 2},
                    // An unknown sequence is dropped whole: no key at all.
                    RedrawCase{"UnknownSequence", "\x1b[99~", 0}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(Menu, KeysTypedAheadAreTakenOneByOne) {
    Session s;
    StartMenu(s);
    const size_t clears = s.Count(Clear);
    s.Send("ab\x1b[B\x1b");
    ExpectExitCode(s, 0);
    // a, b, then the 0 and the scan code of Down, then the banner.
    EXPECT_EQ(s.Count(Clear), clears + 5);
    ExpectBanner(s);
}

struct BreakCase {
    const char* Name;
    const char* Keys;  // sent as keys, or empty: SIGINT is sent instead
};

class MenuBreak : public testing::TestWithParam<BreakCase> {};

TEST_P(MenuBreak, EndsWith255WithoutBanner) {
    Session s;
    StartMenu(s);
    if (*GetParam().Keys != '\0') {
        s.Send(GetParam().Keys);
    } else {
        s.Signal(SIGINT);
    }
    ExpectExitCode(s, 255);
    EXPECT_EQ(s.Row(harness::AtMenu.Row), "^C") << s.ScreenText();
    EXPECT_EQ(s.Cursor(), harness::AfterBreakAtMenu);
    EXPECT_EQ(s.Output().find("Kelvoran.exe"), std::string::npos) << "no banner";
    EXPECT_TRUE(harness::SameMode(s.ModeNow(), s.ModeBefore()));
}

INSTANTIATE_TEST_SUITE_P(Ways, MenuBreak,
                         testing::Values(BreakCase{"QuitCharacter", "\x1c"},
                                         BreakCase{"Sigint", ""}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(Menu, BreakDropsKeysTypedAhead) {
    // The Esc behind the break key never reaches the menu: no banner, status 255.
    Session s;
    StartMenu(s);
    s.Send("\x1c\x1b");
    ExpectExitCode(s, 255);
    EXPECT_EQ(s.Output().find("Kelvoran.exe"), std::string::npos);
}

class MenuEndSignal : public testing::TestWithParam<int> {};

TEST_P(MenuEndSignal, LeavesTheTerminalAsFound) {
    Session s;
    StartMenu(s);
    ASSERT_FALSE(harness::SameMode(s.ModeNow(), s.ModeBefore())) << "raw mode was taken";
    s.Signal(GetParam());
    const ExitStatus status = s.WaitExit();
    ASSERT_TRUE(status.Ended);
    EXPECT_EQ(status.Signal, GetParam());
    EXPECT_TRUE(harness::SameMode(s.ModeNow(), s.ModeBefore()));
}

INSTANTIATE_TEST_SUITE_P(Signals, MenuEndSignal, testing::Values(SIGTERM, SIGHUP),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

TEST(Menu, EndOfPipedInputEndsLikeTheBreakKey) {
    Session s({.StandardInput = Input::Closed});
    const ExitStatus status = s.WaitExit();
    ASSERT_TRUE(status.Ended) << "the program must not spin on a closed input";
    EXPECT_EQ(status.Code, 255);
    EXPECT_NE(s.Output().find("^C"), std::string::npos);
    EXPECT_EQ(s.Output().find("Kelvoran.exe"), std::string::npos);
}

TEST(Menu, PipedKeysAreDecodedLikeTypedOnes) {
    // F1, then an Esc that the end of the input leaves standing alone.
    Session s({.StandardInput = Input::Pipe});
    s.Send("\x1bOP\x1b");
    s.CloseInput();
    ExpectExitCode(s, 0);
    ExpectBanner(s);
    // Start-up, the first menu, the 0, the scan code, the banner.
    EXPECT_EQ(s.Count(Clear), 5u);
}

TEST(Menu, TerminalWithoutCyrillicGetsOneMarkPerCharacter) {
    // An ASCII locale: every character the terminal lacks is one question mark, one cell.
    Session s({.Env = {{"LANG", "C"}, {"LC_ALL", "C"}}});
    ASSERT_TRUE(s.WaitFor("Esc - ")) << s.ScreenText();
    ASSERT_TRUE(s.WaitQuiet());
    // Each character beyond ASCII (a UTF-8 lead byte and its continuations) becomes one "?".
    const auto marked = [](std::string text) {
        std::string out;
        for (unsigned char c : text) {
            if (c < 0x80) out += static_cast<char>(c);
            if (c >= 0xC0) out += '?';
        }
        return out;
    };
    for (int row = 1; row <= harness::MenuLastRow; ++row)
        EXPECT_EQ(s.Row(row), marked(MenuText(row))) << "row " << row;
    s.Send("\x1b");
    EXPECT_EQ(s.WaitExit().Code, 0);
}

TEST(Menu, RunsFromAFolderGivenByTheTest) {
    TempFolder dir;
    Session s({.Program = dir.CopyProgram(), .Cwd = dir.Path()});
    StartMenu(s);
    ExpectMenu(s);
    s.Send("\x1b");
    EXPECT_EQ(s.WaitExit().Code, 0);
}

}  // namespace
