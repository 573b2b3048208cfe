/*
 * Drives a Session through the main menu with gtest assertions; a failed ASSERT returns only from
 * the helper it stands in, so the calling test still goes on.
 */
#include "harness/menu.h"

#include <gtest/gtest.h>

namespace harness {

void StartMenu(Session& s) {
    ASSERT_TRUE(s.WaitFor(MenuLastLine)) << s.ScreenText();
    ASSERT_TRUE(s.WaitQuiet());
}

void LeaveMenu(Session& s) {
    ASSERT_TRUE(s.WaitFor(MenuLastLine)) << s.ScreenText();
    s.Send("\x1b");
    EXPECT_EQ(s.WaitExit().Code, 0);
}

void ExpectExitCode(Session& s, int code) {
    const ExitStatus status = s.WaitExit();
    ASSERT_TRUE(status.Ended);
    EXPECT_EQ(status.Code, code);
}

void LeaveFromPrompt(Session& s) {
    s.Send("\r");
    LeaveMenu(s);
}

}  // namespace harness
