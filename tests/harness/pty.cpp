/*
 * Opens a pseudo-terminal pair and forks a program onto its slave end. OpenPty has to come first,
 * since StartOnPty takes the open pair; the parent keeps both descriptors and gets the pid, while
 * the child sets up its session, descriptors, signals and folder.
 */
#include "harness/pty.h"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

extern char** environ;

namespace harness {

namespace {

void SetCloseOnExec(int fd) { fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC); }

// The pointers lead into the strings themselves, so `texts` must outlive the result unchanged.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

bool OpenPty(int rows, int cols, Pty& pty) {
    winsize size = {};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(cols);
    if (openpty(&pty.Master, &pty.Slave, nullptr, nullptr, &size) != 0) return false;
    SetCloseOnExec(pty.Master);
    SetCloseOnExec(pty.Slave);
    return true;
}

pid_t StartOnPty(const Pty& pty, const PtyProgram& program) {
    // Everything the child needs is built before fork: after it, only system calls.
    std::vector<std::string> argStrings = program.Argv;
    std::vector<std::string> envStrings = program.Environment;
    std::vector<char*> argv = Pointers(argStrings);
    std::vector<char*> envp = Pointers(envStrings);
    char** const environment = program.OwnEnvironment ? envp.data() : environ;
    const char* const cwd = program.Cwd.empty() ? nullptr : program.Cwd.c_str();

    const pid_t pid = fork();
    if (pid != 0) return pid;
    // Only a session leader can take a controlling terminal, so this precedes TIOCSCTTY.
    setsid();
    ioctl(pty.Slave, TIOCSCTTY, 0);
    // The copies dup2 makes lack the close-on-exec flag, so they outlast the exec.
    dup2(program.Input >= 0 ? program.Input : pty.Slave, 0);
    dup2(pty.Slave, 1);
    dup2(pty.Slave, 2);
    if (program.DefaultSignals) {
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // Ignored signals would otherwise stay ignored across execve.
        for (int s = 1; s < NSIG; ++s) signal(s, SIG_DFL);
    }
    if (cwd != nullptr && chdir(cwd) != 0) _exit(126);
    execve(argv[0], argv.data(), environment);
    _exit(127);
}

}  // namespace harness
