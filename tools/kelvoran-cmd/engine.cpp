// kelvoran-cmd's engine: the channel, the start, the jobs and the end (its folder is
// enginefolder.cpp's).
#include "tools/kelvoran-cmd/engine.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/posix/lifeline.h"
#include "tools/kelvoran-cmd/emulator.h"
#include "tools/kelvoran-cmd/enginefolder.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr char Ready[] = "KVREADY\n";
// DOSBox starts in about 0.7 s; a loaded machine may take many times that.
constexpr auto ReadyLimit = std::chrono::seconds(30);
constexpr auto QuitLimit = std::chrono::seconds(1);
// Without a descriptor for DOSBox's end, how often a wait looks whether it has gone.
constexpr int ExitPollMilliseconds = 250;

constexpr std::size_t DirectoryLimit = 67;
constexpr std::size_t ProgramLimit = 79;
constexpr std::size_t TailLimit = 126;

// A pipe of ours made as `path`, held open for reading and for writing: DOSBox's open of it does
// not wait, and neither end ever finds the other gone while the engine is up (DOSBox's end
// shows through its process).
int MakePipe(const std::string& path, std::string& error) {
    unlink(path.c_str());
    const int fd = mkfifo(path.c_str(), 0600) == 0
                       ? open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC)
                       : -1;
    if (fd < 0) error = std::string("no pipe for DOSBox: ") + std::strerror(errno);
    return fd;
}

void UnlinkChannel(const Engine& engine) {
    if (engine.Folder.empty()) return;
    unlink((engine.Folder + "/y/CHAN").c_str());
    unlink((engine.Folder + "/y/OUT").c_str());
}

// The channel: CHAN for what goes in, OUT for what comes back, in the runner's folder.
bool OpenChannel(Engine& engine, const std::string& runner, std::string& error) {
    engine.Input = MakePipe(runner + "/CHAN", error);
    if (engine.Input >= 0) engine.Channel = MakePipe(runner + "/OUT", error);
    return engine.Channel >= 0;
}

// A descriptor that becomes readable when the process ends (Linux 5.3 and later), or -1.
int WatchExit(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

// Whether DOSBox has ended; if so, what is left of its process group is killed and it is reaped.
bool Ended(Engine& engine) {
    if (engine.Pid <= 0) return true;
    siginfo_t info = {};
    if (waitid(P_PID, static_cast<id_t>(engine.Pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        // Not ours to wait for (SIGCHLD ignored reaps it by itself): gone, or as good as.
        if (errno != ECHILD) return false;
        engine.Pid = -1;
        return true;
    }
    if (info.si_pid != engine.Pid) return false;
    kill(-engine.Pid, SIGKILL);
    while (waitpid(engine.Pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    engine.Pid = -1;
    return true;
}

// Waits up to `limit` for DOSBox to end by itself.
bool AwaitEnd(Engine& engine, Clock::duration limit) {
    const Clock::time_point deadline = Clock::now() + limit;
    while (!Ended(engine)) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        int wait = static_cast<int>(left.count());
        if (engine.Exit >= 0) {
            pollfd end = {engine.Exit, POLLIN, 0};
            poll(&end, 1, wait);
        } else {
            usleep(static_cast<useconds_t>(std::min(wait, 10)) * 1000);
        }
    }
    return true;
}

// Drains a descriptor whose bytes only say "look again", without blocking on it.
void Drain(int wake) {
    char bytes[256];
    int waiting = 0;
    if (ioctl(wake, FIONREAD, &waiting) != 0) waiting = 1;
    while (waiting > 0) {
        ssize_t got = read(wake, bytes, std::min(sizeof bytes, static_cast<std::size_t>(waiting)));
        if (got <= 0) break;
        waiting -= static_cast<int>(got);
    }
}

// 16 hexadecimal digits from the system's random source.
bool MakeNonce(std::string& nonce) {
    unsigned char bytes[8];
    int source = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    bool read = source >= 0 && ::read(source, bytes, sizeof bytes) == sizeof bytes;
    if (source >= 0) close(source);
    if (!read) return false;
    static const char digits[] = "0123456789ABCDEF";
    nonce.clear();
    for (unsigned char byte : bytes) {
        nonce.push_back(digits[byte >> 4]);
        nonce.push_back(digits[byte & 15]);
    }
    return true;
}

bool FieldFits(const std::string& field, std::size_t limit) {
    return field.size() <= limit &&
           field.find_first_of(std::string_view("\t\r\n\0", 4)) == std::string::npos;
}

// Takes what has come on the channel: tool output goes to `output` at once, except the few
// bytes at the end that may begin a message of the runner's, which wait in `held` for what
// follows them. A message is `prefix` (Esc "KV" and the job's nonce) and then either a blank
// and the done marker's fields, which fill `result` (true once it has come whole), or what
// the tool asks for or showed: a letter and its text up to a line end, for `request`; a row of
// video memory ("V", two digits, 80 bytes) is of fixed length, since its bytes may be anything.
bool Take(std::string& held, const char* bytes, std::size_t count, const std::string& prefix,
          const std::function<void(const char*, std::size_t)>& output,
          const std::function<void(std::string_view)>& request, JobResult& result) {
    constexpr std::size_t RowMessage = 1 + 2 + 80;
    held.append(bytes, count);
    for (;;) {
        std::size_t at = held.find(prefix);
        if (at == std::string::npos) {
            // Keep the longest end that begins the prefix.
            std::size_t keep = std::min(held.size(), prefix.size() - 1);
            while (keep > 0 && held.compare(held.size() - keep, keep, prefix, 0, keep) != 0) --keep;
            if (held.size() > keep && output) output(held.data(), held.size() - keep);
            held.erase(0, held.size() - keep);
            return false;
        }
        if (at > 0 && output) output(held.data(), at);
        held.erase(0, at);
        if (held.size() <= prefix.size()) return false;
        const char kind = held[prefix.size()];
        std::size_t end = kind == 'V' ? prefix.size() + RowMessage : held.find('\n');
        if (end == std::string::npos || end >= held.size()) return false;
        if (kind != ' ') {
            if (request) request(std::string_view(held).substr(prefix.size(), end - prefix.size()));
            held.erase(0, end + 1);
            continue;
        }
        int code = -1, type = -1, clean = -1;
        std::string fields = held.substr(prefix.size() + 1, end - prefix.size() - 1);
        if (std::sscanf(fields.c_str(), "%d %d %d", &code, &type, &clean) != 3) code = -1;
        result.Code = code;
        result.Type = type;
        result.Clean = clean == 1;
        // Nothing follows a marker before the next job.
        held.clear();
        return true;
    }
}

void Close(int& descriptor) {
    if (descriptor >= 0) close(descriptor);
    descriptor = -1;
}

}  // namespace

bool StartEngine(const EngineSettings& settings, const std::string& folder, Engine& engine,
                 std::string& error, int lifeline, int wake, const std::function<bool()>& stop) {
    StopEngine(engine);
    engine.Folder = folder;
    if (!LayEngineFolder(settings, folder, error)) return false;
    const std::string runner = folder + "/y";
    if (!OpenChannel(engine, runner, error)) {
        StopEngine(engine);
        return false;
    }
    engine.Pid = StartEmulator(DosBox{settings.Binary, settings.UserConfiguration, {}}, folder);
    if (engine.Pid < 0) {
        error = "DOSBox could not be started: " + std::string(std::strerror(errno));
        StopEngine(engine);
        return false;
    }
    engine.Exit = WatchExit(engine.Pid);

    std::string heard;
    const Clock::time_point deadline = Clock::now() + ReadyLimit;
    while (heard.find(Ready) == std::string::npos) {
        if (Ended(engine)) {
            error = StartFailure("DOSBox ended before its DOS runner was ready", folder);
            StopEngine(engine);
            return false;
        }
        if (Clock::now() >= deadline) {
            error = StartFailure("DOSBox's DOS runner was not ready within 30 s", folder);
            StopEngine(engine);
            return false;
        }
        pollfd wait[4] = {{engine.Channel, POLLIN, 0},
                          {engine.Exit, POLLIN, 0},
                          {lifeline, POLLIN, 0},
                          {wake, POLLIN, 0}};
        poll(wait, 4, ExitPollMilliseconds);
        if (LifelineEnded(lifeline) ||
            ((wait[3].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && stop && stop())) {
            error = "the start of DOSBox was broken off";
            engine.Busy = true;
            StopEngine(engine);
            return false;
        }
        char bytes[256];
        for (ssize_t got; (got = read(engine.Channel, bytes, sizeof bytes)) > 0;)
            heard.append(bytes, static_cast<std::size_t>(got));
    }
    // The runner holds both pipes open now: their names go, so that no tool opens either and
    // reads the jobs or writes one.
    UnlinkChannel(engine);
    return true;
}

JobResult RunJob(Engine& engine, const Job& job,
                 const std::function<void(const char*, std::size_t)>& output, int wake,
                 const std::function<bool()>& stop,
                 const std::function<void(std::string_view)>& request, int lifeline,
                 const std::function<void()>& beat) {
    JobResult result;
    if (!FieldFits(job.Directory, DirectoryLimit) || !FieldFits(job.Program, ProgramLimit) ||
        job.Program.empty() || !FieldFits(job.Tail, TailLimit)) {
        result.Refused = true;
        return result;
    }
    std::string nonce;
    if (engine.Busy || engine.Channel < 0 || engine.Input < 0 || Ended(engine) ||
        !MakeNonce(nonce)) {
        result.Lost = true;
        return result;
    }

    // The folders to read again go in a file on the runner's drive; where it cannot be written,
    // the whole drive is read again.
    const bool forget =
        !job.Rescan && !job.Forget.empty() &&
        WriteFile(engine.Folder + "/y/FORGET.LST", job.Forget.data(), job.Forget.size(), 0600);
    const bool rescan = job.Rescan || (!job.Forget.empty() && !forget);
    const std::string line =
        // After the nonce, which the runner's messages bear, whether it reads drive C: anew
        // ("R") or keeps what DOSBox knows ("K").
        nonce +
        (rescan   ? "R"
         : forget ? "F"
                  : "K") +
        "\t" + job.Directory + "\t" + job.Program + "\t" + job.Tail + "\n";
    const std::string prefix = "\x1BKV" + nonce;
    engine.Busy = true;
    std::size_t sent = 0;
    std::string held;
    Clock::time_point heard = Clock::now();
    for (;;) {
        if (sent < line.size()) {
            ssize_t put = write(engine.Input, line.data() + sent, line.size() - sent);
            if (put > 0) {
                sent += static_cast<std::size_t>(put);
            } else if (put < 0 && errno != EAGAIN && errno != EINTR) {
                result.Lost = true;
                return result;
            }
        }
        pollfd wait[5] = {{engine.Channel, POLLIN, 0},
                          {engine.Exit, POLLIN, 0},
                          {wake, POLLIN, 0},
                          {lifeline, POLLIN, 0},
                          {sent < line.size() ? engine.Input : -1, POLLOUT, 0}};
        const int timeout = beat ? 1000 : engine.Exit >= 0 ? -1 : ExitPollMilliseconds;
        if (poll(wait, 5, timeout) < 0 && errno != EINTR) {
            result.Lost = true;
            return result;
        }
        if (LifelineEnded(lifeline)) {
            result.Interrupted = true;
            return result;
        }
        char bytes[4096];
        ssize_t got;
        while ((got = read(engine.Channel, bytes, sizeof bytes)) > 0) {
            heard = Clock::now();
            if (Take(held, bytes, static_cast<std::size_t>(got), prefix, output, request, result)) {
                engine.Busy = false;
                return result;
            }
        }
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR) || Ended(engine)) {
            // What had come before the end is the tool's too.
            if (!held.empty() && output) output(held.data(), held.size());
            result.Lost = true;
            return result;
        }
        if (wake >= 0 && (wait[2].revents & (POLLIN | POLLHUP)) != 0) {
            if (!stop) Drain(wake);
            if (stop && stop()) {
                result.Interrupted = true;
                return result;
            }
        }
        if (beat && Clock::now() - heard >= std::chrono::seconds(1)) {
            heard = Clock::now();
            beat();
        }
    }
}

bool SendToTool(Engine& engine, std::string_view bytes) {
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(2);
    while (!bytes.empty()) {
        const ssize_t put = write(engine.Input, bytes.data(), bytes.size());
        if (put > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(put));
        } else if (put < 0 && errno == EAGAIN) {
            if (Clock::now() >= deadline) return false;
            pollfd wait = {engine.Input, POLLOUT, 0};
            poll(&wait, 1, 100);
        } else if (!(put < 0 && errno == EINTR)) {
            return false;
        }
    }
    return true;
}

void StopEngine(Engine& engine) {
    if (engine.Pid > 0 && !Ended(engine)) {
        if (!engine.Busy && engine.Input >= 0 && write(engine.Input, "Q\n", 2) == 2)
            AwaitEnd(engine, QuitLimit);
        if (engine.Pid > 0) {
            kill(-engine.Pid, SIGKILL);
            kill(engine.Pid, SIGKILL);
            while (waitpid(engine.Pid, nullptr, 0) < 0 && errno == EINTR) {
            }
            engine.Pid = -1;
        }
    }
    Close(engine.Exit);
    Close(engine.Channel);
    Close(engine.Input);
    UnlinkChannel(engine);
    engine.Busy = false;
}
