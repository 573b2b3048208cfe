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
#include "platform/posix/signals.h"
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

int StatusOf(int waitStatus) {
    if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
    if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
    return 126;
}

}  // namespace

RunEnd RunHostProgram(const std::string& program, std::vector<std::string> arguments,
                      int lifeline) {
    RunEnd end;
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const bool terminal = isatty(STDIN_FILENO) && tcgetpgrp(STDIN_FILENO) == getpgrp();
    // The child tells through this pipe why it could not run the program; exec closes it.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        end.StartError = errno;
        return end;
    }
    const std::vector<int> reset = {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD, SIGPIPE, SIGTTOU};
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child == 0) {
        setpgid(0, 0);
#ifdef __linux__
        // Also when this process is killed outright, the program does not run on alone.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
        if (getppid() != parent) _exit(127);
        if (terminal) GiveTerminal(getpid());
        ChildDefaultSignals(reset);
        ChildDefaultPipe();
        execv(program.c_str(), argv.data());
        const int error = errno;
        if (write(report[1], &error, sizeof error) < 0) {
        }
        _exit(127);
    }
    close(report[1]);
    if (child < 0) {
        end.StartError = errno;
        close(report[0]);
        return end;
    }
    setpgid(child, child);
    if (terminal) GiveTerminal(child);
    int error = 0;
    const bool failed = read(report[0], &error, sizeof error) == sizeof error;
    close(report[0]);

    int waitStatus = 0;
    bool ended = false;
    bool passedOn = false;
    bool killed = false;
    while (!ended) {
        pollfd wake[2] = {{WakeFd(), POLLIN, 0}, {lifeline, POLLIN, 0}};
        poll(wake, lifeline < 0 ? 1 : 2, 1000);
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
