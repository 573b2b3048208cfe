// Child programs: started directly, without a shell, and waited for.
#include "platform/exec.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/driveview.h"
#include "platform/posix/host.h"

extern char** environ;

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

// The environment for a child: the program's own, with the names found for the DOS paths of
// its arguments handed over (see DriveNamesForChild) in place of any such variable found.
std::vector<char*> ChildEnvironment(const std::vector<std::string>& arguments,
                                    std::string& handed) {
    std::string records;
    for (size_t i = 1; i < arguments.size(); ++i)
        if (DriveIsDosPath(arguments[i])) DriveNamesForChild(arguments[i], records);
    const std::string prefix = std::string(kDriveNamesVariable) + "=";
    std::vector<char*> environment;
    for (char** variable = environ; *variable != nullptr; ++variable)
        if (std::string_view(*variable).substr(0, prefix.size()) != prefix)
            environment.push_back(*variable);
    if (!records.empty()) {
        handed = prefix + records;
        environment.push_back(handed.data());
    }
    environment.push_back(nullptr);
    return environment;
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
    std::string handed;
    std::vector<char*> environment = ChildEnvironment(arguments, handed);

    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    struct sigaction oldInterrupt;
    struct sigaction oldQuit;
    sigaction(SIGINT, &ignore, &oldInterrupt);
    sigaction(SIGQUIT, &ignore, &oldQuit);

    // The end signals wait, blocked, until the handler knows whom to pass them on to; the
    // child starts with every signal at its default action and none blocked.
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

    // Spawned rather than forked: the program's memory is not copied for a child that only
    // executes, and a failed start comes back as the error itself.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t every;
    sigfillset(&every);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &every);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t child = -1;
    int error = posix_spawn(&child, file.c_str(), nullptr, &attributes, argv.data(),
                            environment.data());
    posix_spawnattr_destroy(&attributes);
    if (error == 0) passOnTo = getpgrp() == getpid() ? -getpid() : child;
    sigprocmask(SIG_SETMASK, &oldMask, nullptr);
    if (error != 0) {
        status = DriveStatus(error == EAGAIN ? ENOMEM : error);
    } else {
        int waitStatus;
        while (waitpid(child, &waitStatus, 0) < 0 && errno == EINTR) {
        }
    }
    passOnTo = 0;
    for (int i = 0; i < 2; ++i)
        if (caught[i]) sigaction(kEndSignals[i], &oldEnd[i], nullptr);
    sigaction(SIGINT, &oldInterrupt, nullptr);
    sigaction(SIGQUIT, &oldQuit, nullptr);
    if (endSignal != 0) raise(endSignal);
    return status;
}
