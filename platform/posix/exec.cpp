// Child programs: started directly, without a shell, and waited for.
#include "platform/exec.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/driveview.h"
#include "platform/posix/host.h"

namespace {

bool released = false;

// An end signal (SIGTERM, SIGHUP) that comes while a child runs is passed on to the child —
// to the whole process group when the program leads its own, as it does as a job of a shell,
// so that what the child started ends too — and the program ends by it once the child has
// gone. Ending at once would leave the tool running on, writing into the terminal and the
// folders after the program has gone.
const int kEndSignals[] = {SIGTERM, SIGHUP};
volatile sig_atomic_t endSignal = 0;
volatile sig_atomic_t passOnTo = 0;  // a pid, or minus a process group; 0: nobody yet

void OnEndSignalWhileChild(int signal) {
    if (endSignal != 0) return;
    endSignal = signal;
    if (passOnTo != 0) kill(static_cast<pid_t>(passOnTo), signal);
}

// The interpreter's host file: a host path as it stands where it names a file, otherwise the
// DOS path through the drive view ("/" starts at the root of C: either way).
uint16_t ProgramFile(std::string_view program, std::string& host) {
    struct stat info;
    if (!program.empty() && program.front() == '/' &&
        stat(std::string(program).c_str(), &info) == 0) {
        host.assign(program);
        return 0;
    }
    DriveTarget target;
    uint16_t status = DriveResolve(program, DriveLookup::Existing, target);
    if (status != 0) return status;
    host = target.Host;
    return 0;
}

// Arguments as DOS runtimes split a command tail: at every run of blanks and control
// characters.
std::vector<std::string> SplitTail(std::string_view tail) {
    std::vector<std::string> arguments;
    size_t i = 0;
    while (i < tail.size()) {
        while (i < tail.size() && static_cast<unsigned char>(tail[i]) <= ' ') ++i;
        size_t start = i;
        while (i < tail.size() && static_cast<unsigned char>(tail[i]) > ' ') ++i;
        if (i > start) arguments.emplace_back(tail.substr(start, i - start));
    }
    return arguments;
}

[[noreturn]] void StartChild(const std::string& file, std::vector<char*>& argv, int report) {
    struct sigaction standard = {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    for (int signal = 1; signal < NSIG; ++signal) sigaction(signal, &standard, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execv(file.c_str(), argv.data());
    int error = errno;
    ssize_t ignored = write(report, &error, sizeof error);
    (void)ignored;
    _exit(127);
}

}  // namespace

void SwapVectors() {
    if (!released) {
        PosixConsoleRelease();
    } else {
        PosixConsoleRetake();
    }
    released = !released;
}

uint16_t CommandTailLimit() { return 0xFFFF; }

uint16_t Execute(const BoundedString<255>& program, const BoundedString<255>& tail) {
    std::string file;
    uint16_t status = ProgramFile(std::string_view(program.Data(), program.Length()), file);
    if (status != 0) return status;
    std::vector<std::string> arguments = SplitTail(std::string_view(tail.Data(), tail.Length()));
    arguments.insert(arguments.begin(), file);
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    // The child reports a failed exec through this pipe; a successful exec closes it.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return DriveStatus(errno);

    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    struct sigaction oldInterrupt;
    struct sigaction oldQuit;
    sigaction(SIGINT, &ignore, &oldInterrupt);
    sigaction(SIGQUIT, &ignore, &oldQuit);

    // The end signals wait, blocked, until the handler knows whom to pass them on to; the
    // child unblocks them with their default action.
    struct sigaction passOn = {};
    passOn.sa_handler = OnEndSignalWhileChild;
    sigemptyset(&passOn.sa_mask);
    struct sigaction oldEnd[2];
    bool caught[2] = {false, false};
    sigset_t endSet;
    sigset_t oldMask;
    sigemptyset(&endSet);
    for (int signal : kEndSignals) sigaddset(&endSet, signal);
    sigprocmask(SIG_BLOCK, &endSet, &oldMask);
    endSignal = 0;
    passOnTo = 0;
    for (int i = 0; i < 2; ++i) {
        sigaction(kEndSignals[i], nullptr, &oldEnd[i]);
        // A signal the program was started to ignore (nohup) stays ignored.
        caught[i] = oldEnd[i].sa_handler != SIG_IGN;
        if (caught[i]) sigaction(kEndSignals[i], &passOn, nullptr);
    }

    pid_t child = fork();
    if (child == 0) {
        close(report[0]);
        StartChild(file, argv, report[1]);
    }
    int forkError = errno;
    if (child > 0) passOnTo = getpgrp() == getpid() ? -getpid() : child;
    sigprocmask(SIG_SETMASK, &oldMask, nullptr);
    close(report[1]);
    if (child < 0) {
        status = DriveStatus(forkError == EAGAIN ? ENOMEM : forkError);
    } else {
        int error = 0;
        ssize_t got;
        do {
            got = read(report[0], &error, sizeof error);
        } while (got < 0 && errno == EINTR);
        if (got == static_cast<ssize_t>(sizeof error)) status = DriveStatus(error);
        int waitStatus;
        while (waitpid(child, &waitStatus, 0) < 0 && errno == EINTR) {
        }
    }
    close(report[0]);
    passOnTo = 0;
    for (int i = 0; i < 2; ++i)
        if (caught[i]) sigaction(kEndSignals[i], &oldEnd[i], nullptr);
    sigaction(SIGINT, &oldInterrupt, nullptr);
    sigaction(SIGQUIT, &oldQuit, nullptr);
    if (endSignal != 0) raise(endSignal);
    return status;
}
