// kelvoran-cmd's DOSBox process: its start, its output passed on, and the signals that end it.
#pragma once

#include <sys/types.h>

#include <array>
#include <string>

#include "tools/kelvoran-cmd/dosrun.h"

// The end signal (SIGINT, SIGQUIT, SIGTERM, SIGHUP) that has come, 0 while none has.
int EndSignal();

// Catches the end signals and SIGCHLD, each of which wakes WaitForEmulator, and ignores
// SIGPIPE, so that a terminal gone does not end this process before its scratch folder goes.
void CatchSignals();

// What becomes readable when a caught signal comes, for a wait of one's own; and the emptying
// of it once woken.
int WakeFd();
void DrainWake();

// The DOS program's standard output, passed on as it comes. DOSBox writes a redirected output
// through a buffered host file, which a file or a pipe would only see in pieces of several
// kilobytes, or at the end; a terminal is written a line at a time. So the output goes to a
// pseudo-terminal of ours, in raw mode, that the capture file links to. Where none can be
// had, the capture is a plain file, passed on when the program has ended.
class OutputRelay {
public:
    explicit OutputRelay(const std::string& capture);
    ~OutputRelay();
    OutputRelay(const OutputRelay&) = delete;
    OutputRelay& operator=(const OutputRelay&) = delete;

    // What to wait on for more output; -1 when it comes only at the end.
    int Ready() const { return master_; }

    // Passes on what has come; `ended`: the emulator has gone, so a capture file is complete.
    void Pass(bool ended);

private:
    bool OpenTerminal();
    void Close();
    void Write(const char* bytes, long count);

    std::string capture_;
    int master_ = -1;
    int slave_ = -1;
    std::array<std::string, 256> table_;
};

// Starts the emulator on the configuration in `scratch` (and the user's after it) in a process
// group of its own, so the terminal's signals reach only this process, which ends it; it also
// ends when this process is gone. -1 when it cannot be started.
pid_t StartEmulator(const DosBox& dosbox, const std::string& scratch);

// Waits until the emulator has ended, passing its output on as it comes; an end signal or the
// end of the lifeline (-1: none) breaks the wait off and the emulator is killed. Gives whether
// it ended by itself.
bool WaitForEmulator(pid_t emulator, OutputRelay& relay, int lifeline);
