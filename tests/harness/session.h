// Runs a program in a pseudo-terminal and reads its screen back, for end-to-end tests.
//
// A Session starts the program on the slave side of a fresh 80x25 pseudo-terminal (TERM=xterm,
// a UTF-8 locale), writes keys to it as a user would type them, and feeds everything the
// program writes into libvterm, which keeps the screen as an xterm would show it.
//
//     TempFolder dir;                                   // fresh /tmp/KXXXXXXX, removed after
//     dir.WriteFile("KELVORAN.INI", "...");             // whatever the test needs beforehand
//     Session s({.Program = dir.CopyProgram(), .Cwd = dir.Path(),
//                .Env = {{"COMSPEC", "/bin/sh"}}});
//     ASSERT_TRUE(s.WaitFor("Esc - Выход")) << s.ScreenText();
//     s.Send("\x1b");                                   // keys as a terminal sends them
//     ExitStatus status = s.WaitExit();
//     EXPECT_EQ(status.Code, 0);
//     EXPECT_EQ(s.Row(6), "  Программа ...");
//
// harness/menu.h has the usual beginning and end of such a test: StartMenu, LeaveMenu,
// LeaveFromPrompt, ExpectExitCode.
//
// `Session s;` alone runs a fresh copy of kelvoran in a fresh folder of its own.
//
// Rows and columns count from 1, as the screen texts do: Row(8) is the eighth row, Cursor()
// of {15, 1} is the start of row 15. Screen rows are UTF-8 with trailing blanks trimmed.
//
// Nothing here is timed: every wait has a generous limit only so a broken program cannot hang
// the test run, and reports failure (false, or an ExitStatus with Ended false) when it runs
// out. Output is read only while the session waits, sends, or is asked for the screen, so a
// test sees everything the program wrote up to that call.
//
// HangUp() closes the terminal under a running program, for the tests of a window that goes.
//
// The destructor kills the program's whole process group if it still runs, and removes the
// session's own folder, if it made one.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "harness/tempfolder.h"

namespace harness {

using namespace std::chrono_literals;

// How the program's standard input is connected.
enum class Input {
    Terminal,  // the pseudo-terminal, like stdout and stderr
    Pipe,      // a pipe: Send() writes into it, CloseInput() ends it
    Closed,    // a pipe already at its end
};

struct Options {
    // The program to run. Empty: kelvoran, copied into a fresh folder that the session owns
    // (and that becomes the working directory unless `Cwd` says otherwise).
    std::string Program = {};
    std::vector<std::string> Args = {};  // after argv[0], which is `Program`
    // Working directory; empty: the program's own folder.
    std::string Cwd = {};
    // Added to the base environment, replacing what it has. The base: PATH, HOME and the
    // sanitizer options of the test process, LANG=LC_ALL=C.UTF-8, TERM=xterm.
    std::map<std::string, std::string> Env = {};
    std::vector<std::string> UnsetEnv = {};  // removed from the base environment
    Input StandardInput = Input::Terminal;
    int Rows = 25;
    int Cols = 80;
};

struct ExitStatus {
    bool Ended = false;  // false: still running when the wait ran out
    int Code = -1;       // the exit status when it exited, else -1
    int Signal = 0;      // the signal that ended it, else 0
};

struct Cursor {
    int Row;
    int Col;
    bool operator==(const Cursor&) const = default;
};

class Session {
public:
    Session() : Session(Options{}) {}
    explicit Session(Options options);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Writes bytes as typed keys ("\x1b" Esc, "\r" Enter, "\x1bOP" F1, "\x1c" Ctrl-\).
    void Send(std::string_view bytes);
    // Ends a piped standard input.
    void CloseInput();
    // Sends a signal to the program.
    void Signal(int signal);
    // Closes the terminal, as a terminal emulator does when its window goes: the program's
    // session is hung up. Nothing more is read or sent; the screen stays as it was.
    void HangUp();

    // Waits until `text` stands somewhere on the screen (within one row).
    bool WaitFor(std::string_view text, std::chrono::milliseconds limit = 20s);
    // Waits until `done` is true; it is asked after every piece of output.
    bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s);
    // Waits until the program has written nothing for `quiet`.
    bool WaitQuiet(std::chrono::milliseconds quiet = 300ms, std::chrono::milliseconds limit = 20s);
    // Waits until the program ends; output written up to its end is read.
    ExitStatus WaitExit(std::chrono::milliseconds limit = 20s);

    bool Running();
    pid_t Pid() const { return pid_; }

    std::vector<std::string> Screen();
    std::string Row(int row);  // 1-based
    std::string ScreenText();  // the rows joined by "\n", for failure messages
    struct Cursor Cursor();    // 1-based
    // Every byte the program wrote so far, unchanged.
    const std::string& Output();
    // How often `text` occurs in Output() (e.g. "\x1b[2J" for screen clears).
    size_t Count(std::string_view text);

    // The terminal mode before the program started, and as it is now.
    const termios& ModeBefore() const { return modeBefore_; }
    termios ModeNow() const;

    // The working directory the program runs in.
    const std::string& Folder() const { return cwd_; }

private:
    // The read end of a piped standard input (-1 for the terminal), and the program's start.
    int OpenInputPipe();
    void Start(const Options& options, int inputRead);
    // Reads what is there, waiting up to `wait` for the first piece. True when output came.
    bool Pump(std::chrono::milliseconds wait);
    void Reap(bool block);

    struct Terminal;
    std::unique_ptr<Terminal> terminal_;
    std::unique_ptr<TempFolder> ownFolder_;
    std::string cwd_;
    int master_ = -1;
    int slave_ = -1;
    int inputWrite_ = -1;
    Input input_ = Input::Terminal;
    pid_t pid_ = -1;
    ExitStatus status_;
    std::string output_;
    termios modeBefore_{};
};

// True when both modes agree in every flag and control character.
bool SameMode(const termios& a, const termios& b);

}  // namespace harness
