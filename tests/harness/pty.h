// A program started on a fresh pseudo-terminal, for the end-to-end tests (harness/session.h)
// and the benchmarks' driver (bench/driver.cpp). Nothing but POSIX and the standard library, so
// that the benchmarks build it without the tests' libraries.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace harness {

// Both ends of a pseudo-terminal, each closed in any program this process starts.
struct Pty {
    int Master = -1;
    int Slave = -1;
};

// A fresh pseudo-terminal of `rows` by `cols` in its initial mode. False, with errno set, when
// the system gives none.
bool OpenPty(int rows, int cols, Pty& pty);

// What to start on a pseudo-terminal.
struct PtyProgram {
    std::vector<std::string> Argv;  // Argv[0] is the program's path
    std::string Cwd;                // empty: this process's own
    // "NAME=value" entries; used only when `OwnEnvironment` is set, else this process's own.
    std::vector<std::string> Environment;
    bool OwnEnvironment = false;
    int Input = -1;  // standard input in place of the terminal; -1: the terminal
    // Every signal at its default and none blocked, whatever this process has set up.
    bool DefaultSignals = false;
};

// Starts the program in a session of its own, the pseudo-terminal's slave its controlling
// terminal and its standard output and error (and input, unless `Input` says otherwise). Gives
// its process id, or -1 with errno set when it cannot fork. A program whose folder cannot be
// entered ends with 126, one that cannot be run with 127.
pid_t StartOnPty(const Pty& pty, const PtyProgram& program);

}  // namespace harness
