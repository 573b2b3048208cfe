// POSIX-host helper: the run's interpreter child.
#include "platform/posix/interpreterchild.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/posix/driveview/driveview.h"
#include "platform/posix/driveview/handednames.h"
#include "platform/posix/driveview/hostpath.h"
#include "platform/posix/lifeline.h"
#include "platform/posix/processor.h"
#include "platform/posix/runfolder.h"
#include "platform/posix/signals.h"
#include "tools/kelvoran-cmd/interpreter.h"
#include "tools/kelvoran-cmd/place.h"
#include "tools/kelvoran-cmd/scratch.h"

namespace {

// How long the child waits for the next command: the next tool of a run comes within
// milliseconds, and nothing should run on at the run's final prompt.
constexpr int IdleMs = 500;

// The child, and the program's end of the socket between them.
volatile sig_atomic_t childPid = -1;
int programEnd = -1;
// In the child: its own end.
int childEnd = -1;
// The command in hand's last DOS path: its output, where it has one.
std::string handedOutput;

bool WriteAll(int fd, const char* bytes, size_t count) {
    while (count > 0) {
        const ssize_t put = send(fd, bytes, count, MSG_NOSIGNAL);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        bytes += put;
        count -= static_cast<size_t>(put);
    }
    return true;
}

bool ReadAll(int fd, char* bytes, size_t count) {
    while (count > 0) {
        const ssize_t got = recv(fd, bytes, count, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        bytes += got;
        count -= static_cast<size_t>(got);
    }
    return true;
}

// A message: its length (4 bytes, in the machine's order: both ends are this program) and
// its bytes.
bool SendMessage(int fd, const std::string& message) {
    const uint32_t length = static_cast<uint32_t>(message.size());
    std::string framed(reinterpret_cast<const char*>(&length), sizeof length);
    framed += message;
    return WriteAll(fd, framed.data(), framed.size());
}

bool ReceiveMessage(int fd, std::string& message) {
    uint32_t length = 0;
    if (!ReadAll(fd, reinterpret_cast<char*>(&length), sizeof length) || length > (1u << 24))
        return false;
    message.assign(length, '\0');
    return ReadAll(fd, message.data(), length);
}

// The child gone by itself (its time without a command over) is waited for at once, so that
// nothing of it stays at the menu.
void OnChildEnded(int) {
    const int saved = errno;
    const pid_t child = static_cast<pid_t>(childPid);
    if (child > 0 && waitpid(child, nullptr, WNOHANG) == child) {
        childPid = -1;
        // The run is over: the program runs wherever it may again.
        LetRunAnywhere();
    }
    errno = saved;
}

// As exec would: every descriptor but the standard ones and `keep` that is to be closed on
// exec is closed, so that nothing the program holds open (its own end of the lifeline above
// all) lives on in the child, its tools or its emulator.
void CloseOnExec(int keep, int keepToo) {
    DIR* open = opendir("/proc/self/fd");
    std::vector<int> closing;
    if (open == nullptr) {
        for (int fd = 3; fd < 1024; ++fd) closing.push_back(fd);
    } else {
        const int own = dirfd(open);
        while (const dirent* entry = readdir(open)) {
            const int fd = std::atoi(entry->d_name);
            if (fd != own) closing.push_back(fd);
        }
        closedir(open);
    }
    for (int fd : closing)
        if (fd > 2 && fd != keep && fd != keepToo && (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0)
            close(fd);
}

// What the child forks and does not replace by another program (the run's keeper, which its
// first DOS tool starts) holds nothing of the program's: the program sees the child's end
// close as the child goes, whoever lives on.
void CloseChildEnd() {
    if (childEnd >= 0) close(childEnd);
    childEnd = -1;
}

// Every signal as a started interpreter finds it: at its default action, none blocked.
void StartedSignals() {
    ChildDefaultSignals(SignalsToReset());
    ChildDefaultPipe();
    struct sigaction standard = {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    sigaction(SIGCHLD, &standard, nullptr);
}

// The child ends. Between commands it outlives a killed program by a moment, as a started
// interpreter does after its command: it ends the run's keeper where that could not see the
// program go (stopped), and removes the run's folder the program left. Otherwise a keeper
// stopped meanwhile is let go on, to end as its time is over: nothing else of the run would.
[[noreturn]] void Leave(int lifeline, const std::string& runFolder) {
    if (runFolder.empty()) _exit(0);
    if (LifelineEnded(lifeline)) {
        close(lifeline);
        EndLeftKeeper(runFolder);
        RemoveRunFolderIfLeft(runFolder);
    } else {
        // The run's keeper is a child of this one, which hears of its stop (and does not
        // knock at its socket, which would give it another half second).
        ContinueStoppedChildren();
    }
    _exit(0);
}

// Between commands the hang-up of the program's terminal as the program goes (it leads its
// session) would end the child before it could tidy up after it: the lifeline tells it.
void IdleSignals() {
    struct sigaction ignored = {};
    ignored.sa_handler = SIG_IGN;
    sigemptyset(&ignored.sa_mask);
    sigaction(SIGHUP, &ignored, nullptr);
}

// The child: one command after another, each as the interpreter's program runs it.
[[noreturn]] void Serve(int socket, int lifeline, const std::string& runFolder) {
    bool swept = false;
    IdleSignals();
    for (bool last = false; !last;) {
        pollfd wait[2] = {{socket, POLLIN, 0}, {lifeline, POLLIN, 0}};
        const int ready = poll(wait, lifeline < 0 ? 1 : 2, IdleMs);
        if (ready < 0 && errno == EINTR) continue;
        if (LifelineEnded(lifeline)) Leave(lifeline, runFolder);
        if (ready == 0) {
            // No more commands are taken (the program then forks another child); one that
            // came meanwhile is still run.
            shutdown(socket, SHUT_RD);
            char byte;
            if (recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0) Leave(lifeline, runFolder);
            last = true;
        }
        std::string message;
        if (!ReceiveMessage(socket, message)) Leave(lifeline, runFolder);
        // The names found, then the arguments, each ended by a zero byte.
        std::vector<char*> argv;
        size_t at = message.find('\0');
        if (at == std::string::npos) _exit(0);
        DriveTakeNames(std::string_view(message.data(), at));
        for (++at; at < message.size(); at = message.find('\0', at) + 1) {
            argv.push_back(message.data() + at);
            if (message.find('\0', at) == std::string::npos) _exit(0);
        }
        argv.push_back(nullptr);
        // Only this child's commands can have left scratch folders since its first one.
        LeftScratchSwept(swept);
        swept = true;
        StartedSignals();
        const int status =
            InterpreterRun(static_cast<int>(argv.size() - 1), argv.data(), lifeline, runFolder);
        std::fflush(stdout);
        std::fflush(stderr);
        StartedSignals();
#ifdef __linux__
        // Between commands the lifeline says the program has gone; a signal would end the
        // child before it could tidy up after it.
        prctl(PR_SET_PDEATHSIG, 0);
#endif
        IdleSignals();
        // What a command started and left (a keeper gone by now) is waited for here.
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        const int32_t reply = status;
        if (!WriteAll(socket, reinterpret_cast<const char*>(&reply), sizeof reply))
            Leave(lifeline, runFolder);
    }
    Leave(lifeline, runFolder);
}

// Forks the child; false when it cannot be had.
bool StartChild() {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return false;
    // The run's folder beside the lifeline, as a started interpreter is handed them.
    const char* folder = LifelineForChildren() >= 0 ? RunFolderForChildren() : nullptr;
    const std::string runFolder = folder != nullptr ? folder : "";
    struct sigaction reap = {};
    reap.sa_handler = OnChildEnded;
    sigemptyset(&reap.sa_mask);
    reap.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    sigaction(SIGCHLD, &reap, nullptr);
    // The child, its keeper, DOSBox and the drive's server with this process, for the run.
    KeepRunOnOneProcessor();
    const pid_t child = fork();
    if (child == 0) {
        StartedSignals();
        childEnd = ends[1];
        pthread_atfork(nullptr, nullptr, CloseChildEnd);
        const int lifeline = LifelineForForkedChild();
        CloseOnExec(lifeline, ends[1]);
        unsetenv(DriveNamesVariable);
        unsetenv(LifelineVariable);
        unsetenv(RunFolderVariable);
        // Its tools need nothing of the program's search.
        DriveForgetFound();
        Serve(ends[1], lifeline, runFolder);
    }
    close(ends[1]);
    if (child < 0) {
        close(ends[0]);
        LetRunAnywhere();
        return false;
    }
    programEnd = ends[0];
    childPid = child;
    return true;
}

// The child has gone or is going: its socket closed, and the child waited for.
void DropChild() {
    if (programEnd >= 0) close(programEnd);
    programEnd = -1;
    const pid_t child = static_cast<pid_t>(childPid);
    childPid = -1;
    if (child > 0) {
        while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    LetRunAnywhere();
}

}  // namespace

pid_t HandToInterpreter(const std::vector<std::string>& arguments, const std::string& records) {
    std::string message = records;
    message.push_back('\0');
    for (const std::string& argument : arguments) {
        message += argument;
        message.push_back('\0');
    }
    handedOutput.clear();
    for (size_t i = 2; i < arguments.size(); ++i)
        if (DriveIsDosPath(arguments[i])) handedOutput = arguments[i];
    // A child that has just ended for want of commands takes no more: another is forked.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (childPid <= 0 || programEnd < 0) {
            DropChild();
            if (!StartChild()) return -1;
        }
        if (SendMessage(programEnd, message)) return static_cast<pid_t>(childPid);
        DropChild();
    }
    return -1;
}

void WaitForInterpreter() {
    int32_t status = 0;
    if (ReadAll(programEnd, reinterpret_cast<char*>(&status), sizeof status)) return;
    DropChild();
    // A child killed while its host tool wrote left the folder of the new file beside the
    // output, its maker gone now; no later command of the run need write there.
    DriveTarget output;
    if (!handedOutput.empty() && DriveResolve(handedOutput, DriveLookup::Lenient, output) == 0 &&
        !output.Host.empty())
        RemoveLeftCopies(FolderOf(OutputFile(output.Host)));
}
