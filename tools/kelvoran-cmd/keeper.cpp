// A command's side of a job in an engine: the run's, through its keeper, or one of its own.
#include "tools/kelvoran-cmd/keeper.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string_view>
#include <vector>

#include "platform/posix/lifeline.h"
#include "tools/kelvoran-cmd/driveserver.h"
#include "tools/kelvoran-cmd/emulator.h"
#include "tools/kelvoran-cmd/keeperprocess.h"
#include "tools/kelvoran-cmd/keepersocket.h"
#include "tools/kelvoran-cmd/scratch.h"
#include "tools/kelvoran-cmd/servednames.h"

namespace {

// Within a job, a keeper says something at least every second.
constexpr auto SilenceLimit = std::chrono::seconds(5);
// Once the program has gone, a keeper ends its engine and itself at once.
constexpr auto GoneGrace = std::chrono::milliseconds(300);
// DOSBox starts within ReadyLimit (engine.cpp), 30 s.
constexpr auto StartLimit = std::chrono::seconds(35);

// The line that says, before the first tool of a run, that it has only the narrow drive.
void SayNarrow(const std::string& why) {
    if (why.empty()) return;
    std::fprintf(stderr,
                 "kelvoran-cmd: DOS tools see only their command's files on C:, not the whole "
                 "drive: %s; install fuse3 and allow /dev/fuse\n",
                 why.c_str());
}

// Breaks the job off: the keeper ends its engine and then the socket; one that has not done so
// within two seconds is ended, and so is one that has not done so a moment after the program
// has gone (a keeper that was stopped would otherwise hold the run past the program's end).
void BreakOff(int fd, int lifeline) {
    // Without the end signal's watch, which has come already.
    const Peer keeper{fd, -1, false};
    bool ended = LifelineEnded(lifeline);
    if (!ended) keeper.Send('X', "");
    char type;
    std::string payload;
    Clock::time_point deadline = Clock::now() + std::chrono::seconds(2);
    for (;;) {
        if (!ended && LifelineEnded(lifeline)) ended = true;
        if (ended) deadline = std::min(deadline, Clock::now() + GoneGrace);
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) break;
        char byte;
        const ssize_t got = recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            return;  // the keeper has gone
        if (got > 0) {
            if (!keeper.Read(type, payload, std::min<Clock::duration>(FrameLimit, left))) break;
            continue;
        }
        pollfd wait[2] = {{fd, POLLIN, 0}, {ended ? -1 : lifeline, POLLIN, 0}};
        poll(wait, 2, static_cast<int>(left.count()));
    }
    DropKeeper(fd);
}

// Takes the next frame when it only says that the tool still runs; false, leaving it, when
// it is anything else.
bool TakeBeat(int fd) {
    char head[5];
    if (recv(fd, head, sizeof head, MSG_PEEK | MSG_DONTWAIT) != sizeof head || head[0] != 'H' ||
        head[1] != 0 || head[2] != 0 || head[3] != 0 || head[4] != 0)
        return false;
    return recv(fd, head, sizeof head, MSG_DONTWAIT) == sizeof head;
}

// Shows the tool's output and waits for the end of the job, breaking it off at an end signal
// or at the end of the lifeline, in which case it waits until the engine has gone. A keeper
// that says nothing for SilenceLimit (not while the tool waits for a key) is dropped.
JobResult FollowJob(const Peer& keeper, ToolTerminal& terminal, bool& silent,
                    std::vector<std::string>& failures) {
    JobResult result;
    bool broken = false;
    Clock::time_point heard = Clock::now();
    for (;;) {
        pollfd wait[3] = {
            {keeper.Fd, POLLIN, 0}, {WakeFd(), POLLIN, 0}, {keeper.Lifeline, POLLIN, 0}};
        if (!broken) poll(wait, 3, 1000);
        DrainWake();
        if (broken || keeper.Ended()) {
            BreakOff(keeper.Fd, keeper.Lifeline);
            result.Interrupted = true;
            return result;
        }
        if ((wait[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
            if (Clock::now() - heard < SilenceLimit) continue;
            DropKeeper(keeper.Fd);
            silent = true;
            result.Lost = true;
            return result;
        }
        char type = 0;
        std::string payload;
        if (!keeper.Read(type, payload)) {
            if (keeper.Ended()) continue;
            result.Lost = true;
            return result;
        }
        heard = Clock::now();
        if (type == 'O') terminal.Show(payload.data(), payload.size());
        if (type == 'W') failures.push_back(payload);
        if (type == 'Q') {
            broken = !terminal.Answer(
                payload, [&](std::string_view answer) { return keeper.Send('I', answer); },
                keeper.Lifeline, keeper.Fd, [&] { return !TakeBeat(keeper.Fd); });
            heard = Clock::now();
        }
        if (type != 'D') continue;
        int clean = 1;
        int refused = 0;
        int lost = 0;
        int interrupted = 0;
        if (std::sscanf(payload.c_str(), "%d %d %d %d %d %d", &result.Code, &result.Type, &clean,
                        &lost, &interrupted, &refused) != 6)
            result.Lost = true;
        result.Clean = clean != 0;
        result.Refused = refused != 0;
        return result;
    }
}

}  // namespace

JobOutcome RunInRunEngine(const EngineSettings& settings, int lifeline, const std::string& folder,
                          const LayJob& lay, const TakeOut& takeOut, ToolTerminal& terminal) {
    JobOutcome outcome;
    struct stat line;
    if (fstat(lifeline, &line) != 0) {
        outcome.Error = "kelvoran-cmd: no lifeline";
        return outcome;
    }
    // A keeper that has just ended, one that could not start DOSBox, and one that stopped
    // answering are each followed by a fresh one.
    for (int attempt = 0; attempt < 3; ++attempt) {
        Scratch run;
        if (!run.OpenRun(folder, outcome.Error)) return outcome;
        const Peer watch{-1, lifeline, true};
        int fd = Connect(run, watch);
        pid_t started = -1;
        if (fd < 0 && !watch.Ended()) {
            started = StartKeeper(settings, lifeline, run);
            if (started < 0) continue;
            fd = Connect(run, watch);
        }
        if (watch.Ended()) {
            if (fd >= 0) close(fd);
            outcome.Ran = true;
            outcome.Result.Interrupted = true;
            return outcome;
        }
        const Peer keeper{fd, lifeline, true};
        char type = 0;
        std::string payload;
        if (fd < 0 || !keeper.Read(type, payload, started > 0 ? StartLimit : AnswerLimit) ||
            (type != 'R' && type != 'E')) {
            const bool broken = keeper.Ended();
            if (fd >= 0) {
                // Broken off, the keeper ends its engine; silent, it is ended.
                if (broken)
                    BreakOff(fd, lifeline);
                else
                    DropKeeper(fd);
                close(fd);
            }
            if (started > 0 && !broken) kill(started, SIGKILL);
            if (broken) {
                outcome.Ran = true;
                outcome.Result.Interrupted = true;
                return outcome;
            }
            continue;
        }
        if (type == 'E') {
            outcome.Error = "kelvoran-cmd: " + payload;
            close(fd);
            return outcome;
        }
        const size_t tab = payload.find('\t');
        const std::string name = payload.substr(0, tab);
        const std::string mode = tab == std::string::npos ? "N" : payload.substr(tab + 1);
        const bool served = mode == "S";
        if (!served) SayNarrow(mode.substr(1));
        const int drive = served ? -1
                                 : openat(run.Fd(), (name + "/c").c_str(),
                                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        Job job;
        std::vector<DriveBinding> bindings;
        if (!served && drive < 0) {
            close(fd);
            continue;
        }
        if (!lay(drive, job, bindings, outcome.Error)) {
            if (drive >= 0) close(drive);
            close(fd);
            return outcome;
        }
        outcome.Ran = true;
        bool silent = false;
        // The names bound for the job and the job, in one write.
        std::string frames;
        for (const DriveBinding& binding : bindings)
            frames += Frame('B', binding.Folder + '\0' + binding.Shown + '\0' + binding.Host);
        frames += Frame('J', job.Directory + "\t" + job.Program + "\t" + job.Tail);
        if (keeper.SendFrames(frames))
            outcome.Result = FollowJob(keeper, terminal, silent, outcome.Failures);
        else
            outcome.Result.Lost = true;
        if (silent) outcome.Error = "kelvoran-cmd: the run's DOSBox stopped answering";
        if (!outcome.Result.Interrupted && !outcome.Result.Lost) {
            if (drive >= 0) takeOut(drive);
            keeper.Send('C', "");
        }
        if (drive >= 0) close(drive);
        close(fd);
        return outcome;
    }
    if (outcome.Error.empty())
        outcome.Error = "kelvoran-cmd: the run's DOSBox could not be reached";
    return outcome;
}

JobOutcome RunInOwnEngine(const EngineSettings& settings, const std::string& folder, int lifeline,
                          const LayJob& lay, const TakeOut& takeOut, ToolTerminal& terminal) {
    JobOutcome outcome;
    // The command is laid out first: one DOSBox cannot take is refused before DOSBox starts.
    const std::string drivePath = folder + "/c";
    DriveServer server;
    int drive = -1;
    if (mkdir(drivePath.c_str(), 0700) == 0) {
        if (!DriveServingWanted())
            outcome.Narrow = "KELVORAN_NARROW_DRIVE asks for it";
        else
            server.Mount(drivePath, outcome.Narrow);
        if (!server.Mounted())
            drive = open(drivePath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    SayNarrow(outcome.Narrow);
    Job job;
    std::vector<DriveBinding> bindings;
    if ((drive < 0 && !server.Mounted()) || !lay(drive, job, bindings, outcome.Error)) {
        if (outcome.Error.empty()) outcome.Error = "kelvoran-cmd: no drive C: for DOSBox";
        if (drive >= 0) close(drive);
        return outcome;
    }
    for (const DriveBinding& binding : bindings)
        server.Bind(binding.Folder, binding.Shown, binding.Host);
    // Its TEMP is a folder of the scratch folder, which goes with it.
    EngineSettings own = settings;
    const std::string temp = folder + "/" + TempName;
    if (mkdir(temp.c_str(), 0700) == 0) {
        own.Temp = server.Mounted() ? ShownPath(temp) : FolderDosPath(temp);
        if (drive >= 0 && !own.Temp.empty() && !LayFolderLink(drive, own.Temp, temp))
            own.Temp.clear();
    }
    Engine engine;
    const auto signalled = [] {
        DrainWake();
        return EndSignal() != 0;
    };
    if (!StartEngine(own, folder, engine, outcome.Error, lifeline, WakeFd(), signalled)) {
        if (signalled() || LifelineEnded(lifeline)) {
            outcome.Ran = true;
            outcome.Result.Interrupted = true;
            if (drive >= 0) close(drive);
            return outcome;
        }
        outcome.Error = "kelvoran-cmd: " + outcome.Error;
        if (drive >= 0) close(drive);
        return outcome;
    }
    outcome.Ran = true;
    bool broken = false;
    outcome.Result = RunJob(
        engine, job, [&](const char* bytes, size_t count) { terminal.Show(bytes, count); },
        WakeFd(),
        [&] {
            DrainWake();
            return broken || EndSignal() != 0 || LifelineEnded(lifeline);
        },
        [&](std::string_view request) {
            const auto send = [&](std::string_view answer) { return SendToTool(engine, answer); };
            if (terminal.Answer(request, send, lifeline, engine.Exit)) return;
            broken = true;
            Wake();
        },
        lifeline);
    StopEngine(engine);
    const bool ended = !outcome.Result.Interrupted && !outcome.Result.Lost;
    if (ended && server.Mounted()) server.Commit(outcome.Failures);
    if (ended && drive >= 0) takeOut(drive);
    // What was not committed goes with the mount.
    server.Unmount();
    if (drive >= 0) close(drive);
    return outcome;
}
