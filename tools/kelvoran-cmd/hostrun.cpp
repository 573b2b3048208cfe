// kelvoran-cmd's host programs.
#include "tools/kelvoran-cmd/hostrun.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <cerrno>

#include "platform/posix/lifeline.h"
#include "platform/posix/processor.h"
#include "platform/posix/signals.h"
#include "tools/kelvoran-cmd/diskwatch.h"
#include "tools/kelvoran-cmd/emulator.h"

namespace {

// Hands the terminal to a process group; SIGTTOU is held off, since the caller may be in the
// background by then.
void GiveTerminal(pid_t group) {
    sigset_t stop;
    sigset_t saved;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTTOU);
    sigprocmask(SIG_BLOCK, &stop, &saved);
    tcsetpgrp(STDIN_FILENO, group);
    sigprocmask(SIG_SETMASK, &saved, nullptr);
}

// What starting the program needs, and why it could not be run, told through the memory the
// child shares with this process until it runs the program.
struct Start {
    const char* Program;
    char* const* Argv;
    const std::vector<int>& Reset;  // the signals to set back to the default
    pid_t Parent;
    bool Terminal;  // the terminal goes to the program's group
    volatile int Error = 0;
};

// Starts the program in a process group of its own. With vfork this process waits, its memory
// neither copied nor changed, until the child has run the program or failed to; the caller
// blocks every signal around this, so that no handler of this process runs in the child,
// which takes the defaults before it lets them in. Only system calls in the child.
pid_t StartInGroup(Start& start) {
    const pid_t child = vfork();
    if (child != 0) return child;
    setpgid(0, 0);
#ifdef __linux__
    // Also when this process is killed outright, the program does not run on alone.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
    if (getppid() != start.Parent) _exit(127);
    ToolRunsAnywhere();
    if (start.Terminal) GiveTerminal(getpid());
    ChildDefaultSignals(start.Reset);
    ChildDefaultPipe();
    execv(start.Program, start.Argv);
    start.Error = errno;
    _exit(127);
}

int StatusOf(int waitStatus) {
    if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
    if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
    return 126;
}

}  // namespace

RunEnd RunHostProgram(const std::string& program, std::vector<std::string> arguments, int lifeline,
                      DiskWatch* disks) {
    RunEnd end;
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const std::vector<int> reset = {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD, SIGPIPE, SIGTTOU};
    Start start{program.c_str(), argv.data(), reset, getpid(),
                isatty(STDIN_FILENO) && tcgetpgrp(STDIN_FILENO) == getpgrp()};
    const bool terminal = start.Terminal;
    sigset_t every;
    sigset_t saved;
    sigfillset(&every);
    sigprocmask(SIG_BLOCK, &every, &saved);
    const pid_t child = StartInGroup(start);
    const int startError = child < 0 ? errno : 0;
    sigprocmask(SIG_SETMASK, &saved, nullptr);
    if (child < 0) {
        end.StartError = startError;
        return end;
    }
    setpgid(child, child);
    if (terminal) GiveTerminal(child);
    const int error = start.Error;
    const bool failed = error != 0;

    int waitStatus = 0;
    bool ended = false;
    bool passedOn = false;
    bool killed = false;
    const bool watching = disks != nullptr && disks->Watching();
    while (!ended) {
        pollfd wake[2] = {{WakeFd(), POLLIN, 0}, {lifeline, POLLIN, 0}};
        poll(wake, lifeline < 0 ? 1 : 2, watching ? DiskWatch::LookEveryMs : 1000);
        DrainWake();
        if (!killed && LifelineEnded(lifeline)) {
            kill(-child, SIGKILL);
            killed = true;
        } else if (!passedOn && EndSignal() != 0) {
            kill(-child, EndSignal());
            passedOn = true;
        }
        const pid_t got = waitpid(child, &waitStatus, WNOHANG);
        ended = got == child || (got < 0 && errno != EINTR);
        // Once it has ended, this is the last look.
        if (watching) disks->Look();
    }
    // What the program started may still run in its group.
    if (killed) kill(-child, SIGKILL);
    if (terminal) GiveTerminal(getpgrp());
    if (failed) {
        end.StartError = error;
        return end;
    }
    end.Status = StatusOf(waitStatus);
    end.Normal = WIFEXITED(waitStatus) && !passedOn && !killed;
    return end;
}
