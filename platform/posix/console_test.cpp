// The console when standard input and output are no terminal, and around child programs.
#include "platform/console.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <termios.h>

#include <string>

#include "platform/posix/child_run_test.h"
#include "platform/posix/host.h"
#include "platform/runtime.h"

namespace {

void InitIn(const char* locale) {
    setenv("LC_ALL", locale, 1);
    ConsoleInit();
}

// Reads every key until the input ends, writing each code as a number and a blank.
void EchoKeys() {
    InitIn("C.UTF-8");
    for (;;) {
        while (!KeyPressed()) {
        }
        WriteNumber(ReadKey(), 0);
        WriteChar(' ');
    }
}

TEST(Console, WritesCodePage866InTheLocaleCharset) {
    // "Жж", the bell, a line end, a box-drawing line.
    const ChildRun utf8 = RunInChild("", [] {
        InitIn("C.UTF-8");
        WriteText("\x86\xa6\x07");
        WriteLineEnd();
        WriteText("\xcd");
        Halt(0);
    });
    EXPECT_EQ(utf8.Code, 0);
    EXPECT_EQ(utf8.Output, "Жж\a\r\n═");

    const ChildRun ascii = RunInChild("", [] {
        InitIn("C");
        WriteText(
            "\x86"
            "A");
        Halt(0);
    });
    EXPECT_EQ(ascii.Output, "?A");
}

TEST(Console, ClearScreenIsHomeAndErase) {
    const ChildRun run = RunInChild("", [] {
        InitIn("C.UTF-8");
        ClearScreen();
        Halt(0);
    });
    EXPECT_EQ(run.Output, "\x1b[H\x1b[2J");
}

TEST(Console, PipedKeysDecodeAndTheEndOfInputActsAsBreak) {
    const ChildRun run = RunInChild("a\x1b[A\r\x1b", EchoKeys);
    EXPECT_EQ(run.Code, 255);
    EXPECT_EQ(run.Output, "97 0 72 13 27 ^C\r\n");
}

TEST(Console, EmptyInputEndsAtTheFirstQuestion) {
    const ChildRun run = RunInChild("", EchoKeys);
    EXPECT_EQ(run.Code, 255);
    EXPECT_EQ(run.Output, "^C\r\n");
}

TEST(Console, BreakKeyDropsEveryKeyWaiting) {
    // The input is read no further than one whole key at a time (what follows stays for a DOS
    // tool that asks for a key): the key before the break key is taken, those after it dropped.
    const ChildRun run = RunInChild(
        "a\x1c"
        "bc",
        EchoKeys);
    EXPECT_EQ(run.Code, 255);
    EXPECT_EQ(run.Output, "97 ^C\r\n");
}

TEST(Console, SigintActsAtTheNextWrite) {
    const ChildRun run = RunInChild("", [] {
        InitIn("C.UTF-8");
        WriteText("a");
        raise(SIGINT);
        WriteText("b");
        Halt(0);
    });
    EXPECT_EQ(run.Code, 255);
    EXPECT_EQ(run.Output, "a^C\r\n");
}

TEST(Console, FailedWriteIsADiskWriteError) {
    const ChildRun run = RunInChild("", [] {
        InitIn("C.UTF-8");
        int broken[2];
        if (pipe(broken) != 0) _exit(1);
        close(broken[0]);
        dup2(broken[1], 1);
        WriteText("a");
        // The text goes out, and fails, when the program ends.
        Halt(0);
    });
    EXPECT_EQ(run.Code, 101);
}

bool IsRaw(int fd) {
    termios mode;
    tcgetattr(fd, &mode);
    return (mode.c_lflag & (ECHO | ICANON | ISIG)) == 0 && (mode.c_iflag & ICRNL) == 0;
}

bool HandlerIsDefault(int signal) {
    struct sigaction action;
    sigaction(signal, nullptr, &action);
    return action.sa_handler == SIG_DFL;
}

TEST(Console, ReleaseGivesTheTerminalBackAndRetakeTakesItAgain) {
    const ChildRun run = RunInChild("", [] {
        int master, slave;
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) _exit(1);
        dup2(slave, 0);
        termios found;
        tcgetattr(0, &found);
        std::string result;
        InitIn("C.UTF-8");
        result += IsRaw(0) ? "raw " : "cooked ";
        result += HandlerIsDefault(SIGINT) ? "default " : "caught ";
        PosixConsoleRelease();
        termios released;
        tcgetattr(0, &released);
        result += released.c_lflag == found.c_lflag && released.c_iflag == found.c_iflag
                      ? "found "
                      : "changed ";
        for (int s : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE}) {
            result += HandlerIsDefault(s) ? "D" : "C";
        }
        PosixConsoleRelease();  // a second release changes nothing
        PosixConsoleRetake();
        result += IsRaw(0) ? " raw " : " cooked ";
        result += HandlerIsDefault(SIGINT) ? "default" : "caught";
        WriteText(result.c_str());
        Halt(0);
    });
    EXPECT_EQ(run.Code, 0);
    EXPECT_EQ(run.Output, "raw caught found DDDDD raw caught");
}

}  // namespace
