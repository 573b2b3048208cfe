// The drive view served to DOSBox: its mount and the thread that serves it (the operations are
// driveoperations.cpp's), and what the server does with the tool's changes and the names the
// kernel and DOSBox know between two tools.
#define FUSE_USE_VERSION 31
#include "tools/kelvoran-cmd/driveserver.h"

#include <dirent.h>
#include <fuse3/fuse.h>
#include <fuse3/fuse_log.h>
#include <fuse3/fuse_lowlevel.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "platform/posix/driveview/charset.h"
#include "platform/posix/driveview/dirnames.h"
#include "platform/posix/driveview/dosnames.h"
#include "platform/posix/driveview/hostpath.h"
#include "tools/kelvoran-cmd/drivelookup.h"
#include "tools/kelvoran-cmd/driveoperations.h"
#include "tools/kelvoran-cmd/servednames.h"

namespace {

// What libfuse says goes into the reason a mount fails, never to the terminal.
DriveState* Logging = nullptr;

void Log(enum fuse_log_level level, const char* format, va_list arguments) {
    if (level > FUSE_LOG_ERR || Logging == nullptr) return;
    char line[512];
    std::vsnprintf(line, sizeof line, format, arguments);
    Logging->LastError = line;
    while (!Logging->LastError.empty() && Logging->LastError.back() == '\n')
        Logging->LastError.pop_back();
}

// The fusermount3 processes that mounted the drive and watch it (auto_unmount) are children of
// ours that libfuse does not wait for; those that have ended are reaped here. The watcher ends
// with this process, unmounting what is still mounted.
void ReapMountHelpers() {
    const pid_t self = getpid();
    std::vector<pid_t> helpers;
    if (DIR* processes = opendir("/proc")) {
        while (dirent* entry = readdir(processes)) {
            const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
            if (pid <= 0) continue;
            char line[512] = {};
            FILE* stat = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
            if (stat == nullptr) continue;
            const size_t got = std::fread(line, 1, sizeof line - 1, stat);
            std::fclose(stat);
            const std::string text(line, got);
            const size_t close = text.rfind(')');
            int parent = 0;
            if (text.find("(fusermount3)") != std::string::npos && close != std::string::npos &&
                std::sscanf(text.c_str() + close + 1, " %*c %d", &parent) == 1 && parent == self)
                helpers.push_back(pid);
        }
        closedir(processes);
    }
    for (pid_t helper : helpers) waitpid(helper, nullptr, WNOHANG);
}

}  // namespace

DriveServer::DriveServer() : state_(new DriveState) {}

DriveServer::~DriveServer() {
    Unmount();
    delete state_;
}

bool DriveServer::Mount(const std::string& mountPoint, std::string& error) {
    if (fuse_ != nullptr) return true;
    state_->Hidden = mountPoint;
    state_->LastError.clear();
    Logging = state_;
    fuse_set_log_func(Log);
    const char* arguments[] = {"kelvoran-cmd", "-o",
                               "auto_unmount,fsname=kelvoran,subtype=kelvoran,noatime"};
    fuse_args args = FUSE_ARGS_INIT(3, const_cast<char**>(arguments));
    const fuse_operations operations = DriveOperations();
    fuse_ = fuse_new(&args, &operations, sizeof operations, state_);
    fuse_opt_free_args(&args);
    if (fuse_ != nullptr && fuse_mount(fuse_, mountPoint.c_str()) != 0) {
        fuse_destroy(fuse_);
        fuse_ = nullptr;
    }
    if (fuse_ == nullptr) {
        error =
            state_->LastError.empty() ? "the file system could not be mounted" : state_->LastError;
        return false;
    }
    thread_ = std::thread([this] {
        // Signals are the main thread's to take.
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
        // A request that nobody waits for (the kernel forgetting a name, a file's release)
        // waits for the processor to be free, rather than taking it from the one that asked:
        // those that come together are then served together, in one wake-up. A client that
        // waits for its answer frees the processor at once.
        const sched_param batch = {};
        pthread_setschedparam(pthread_self(), SCHED_BATCH, &batch);
        fuse_loop(fuse_);
    });
    return true;
}

void DriveServer::Unmount() {
    if (fuse_ == nullptr) return;
    // The kernel hands back what was closed last a moment later: it is served before the end.
    for (int waited = 0; waited < 100 && state_->Open > 0; ++waited) usleep(5000);
    fuse_exit(fuse_);
    fuse_unmount(fuse_);
    if (thread_.joinable()) thread_.join();
    fuse_destroy(fuse_);
    fuse_ = nullptr;
    Drop();
    ReapMountHelpers();
}

namespace {

// The most paths whose attributes are kept track of from one tool to the next: those told
// earliest beyond it are made to be asked for again.
constexpr size_t ToldKept = 32;

}  // namespace

void DriveServer::Forget() {
    std::set<std::string> levels;
    std::vector<std::string> changed;
    {
        std::lock_guard<std::mutex> hold(state_->Lock);
        state_->Folders.clear();
        // The names the kernel knows stay known where the host has every folder it looked them
        // up in as it was then (nothing added, removed or renamed there since, but by the tool
        // through the kernel): then what it found there, and what it found missing, is still so.
        // Where the host changed a file's attributes since, the kernel asks for them again.
        bool all = state_->Unsure || state_->Renamed;
        for (auto at = state_->Known.begin(); !all && at != state_->Known.end(); ++at) {
            struct stat now;
            all = stat(at->first.c_str(), &now) != 0 || !SameStamps(now, at->second);
        }
        for (auto at = state_->Told.begin(); !all && at != state_->Told.end();) {
            struct stat now;
            const char* host = at->second.Host.c_str();
            if (stat(host, &now) != 0 && lstat(host, &now) != 0) {
                all = true;
            } else if (!AsTold(now, at->second.Info)) {
                changed.push_back(at->first);
                at = state_->Told.erase(at);
                continue;
            }
            ++at;
        }
        if (!all && state_->Told.size() > ToldKept) {
            std::vector<std::pair<uint64_t, std::string>> byAge;
            for (const auto& [path, told] : state_->Told) byAge.emplace_back(told.Order, path);
            std::sort(byAge.begin(), byAge.end());
            for (size_t i = 0; i + ToldKept < byAge.size(); ++i) {
                changed.push_back(byAge[i].second);
                state_->Told.erase(byAge[i].second);
            }
        }
        if (all) {
            // Dropping a level of the root drops all the kernel knows below it.
            levels.swap(state_->TopLevels);
            state_->Told.clear();
            state_->Known.clear();
            state_->KnownFolders.clear();
            state_->Unsure = false;
            changed.clear();
        }
    }
    // Outside the lock: the kernel may ask the server about them while it forgets.
    if (fuse_ == nullptr) return;
    for (const std::string& level : levels)
        fuse_lowlevel_notify_inval_entry(fuse_get_session(fuse_), FUSE_ROOT_ID, level.c_str(),
                                         level.size());
    for (const std::string& path : changed) fuse_invalidate_path(fuse_, path.c_str());
}

void DriveServer::ServeBeside(pid_t client) {
    if (client <= 0) return;
    const int here = sched_getcpu();
    if (here < 0) return;
    // Kept there with the whole run already (platform/posix/processor.h): so are DOSBox and
    // the server's thread, started since.
    cpu_set_t mine;
    if (!callerKept_ && sched_getaffinity(0, sizeof mine, &mine) == 0 && CPU_COUNT(&mine) == 1 &&
        CPU_ISSET(here, &mine))
        return;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(here, &one);
    // The client first: where it may not go, the others stay where they may run.
    if (sched_setaffinity(client, sizeof one, &one) != 0) return;
    if (!callerKept_ && sched_getaffinity(0, sizeof callerProcessors_, &callerProcessors_) == 0 &&
        sched_setaffinity(0, sizeof one, &one) == 0)
        callerKept_ = true;
    if (fuse_ != nullptr) pthread_setaffinity_np(thread_.native_handle(), sizeof one, &one);
}

void DriveServer::ServeAnywhere() {
    if (callerKept_) sched_setaffinity(0, sizeof callerProcessors_, &callerProcessors_);
    callerKept_ = false;
}

void DriveServer::Bind(const std::string& folder, const std::string& shown,
                       const std::string& host) {
    std::lock_guard<std::mutex> hold(state_->Lock);
    state_->Bound[{folder, UpperCaseText(shown)}] = host;
}

bool DriveServer::Commit(std::vector<std::string>& failures) {
    std::lock_guard<std::mutex> hold(state_->Lock);
    state_->Bound.clear();
    state_->Folders.clear();
    // DOSBox made these changes itself and knows the names, save those it gave under another
    // (an output made under its source's name), which may move the aliases of a folder.
    std::set<std::string> folders;
    for (const auto& [path, entry] : state_->Pending.All()) {
        // A name that is an 8.3 name but for its case shows as DOSBox gave it.
        const std::string name = path.substr(path.rfind('/') + 1);
        if (!FormOf(name).Is83 || name.front() == '.') state_->Renamed = true;
        folders.insert(FolderOf(path));
    }
    // Where the host left a folder the kernel looked into as it was, the kernel has the tool's
    // names there as they stand on the host once they have landed.
    std::set<std::string> untouched;
    for (const std::string& folder : folders) {
        const auto known = state_->Known.find(folder);
        struct stat now;
        if (known != state_->Known.end() && stat(folder.c_str(), &now) == 0 &&
            SameStamps(now, known->second))
            untouched.insert(folder);
    }
    const bool whole = state_->Pending.Commit(failures);
    if (!whole) state_->Renamed = true;
    for (const std::string& folder : folders) {
        const auto listed = state_->Listed.find(folder);
        struct stat stamps;
        const bool stamped = stat(folder.c_str(), &stamps) == 0;
        if (listed != state_->Listed.end() && stamped)
            listed->second = StampsOf(stamps);
        if (untouched.count(folder) != 0 && stamped)
            state_->Known[folder] = StampsOf(stamps);
        // DOSBox knows the tool's names there, but not what they were given: no digest holds.
        state_->ListedEntries.erase(folder);
    }
    return whole;
}

bool DriveServer::NeedsRescan(std::string& forget) {
    // More folders than this to read again, and the whole drive is read anew.
    constexpr size_t ForgetLimit = 16;
    std::lock_guard<std::mutex> hold(state_->Lock);
    forget.clear();
    bool whole = state_->Renamed;
    std::vector<std::string> changed;
    for (auto& [folder, stamps] : state_->Listed) {
        struct stat now;
        if (stat(folder.c_str(), &now) == 0 && SameStamps(now, stamps))
            continue;
        // A folder whose entries DOSBox was given are still the same (only hidden names or what
        // files hold changed) need not be read again: forgetting it would drop what DOSBox knows
        // of every folder below it, which it then reads whole again.
        const auto given = state_->ListedEntries.find(folder);
        Seen seen;
        std::vector<std::pair<std::string, bool>> entries;
        if (given != state_->ListedEntries.end() && Look(*state_, folder, seen) == 0 &&
            S_ISDIR(seen.Info.st_mode) && ServedEntries(*state_, seen, entries) &&
            EntriesDigest(entries) == given->second && stat(folder.c_str(), &now) == 0) {
            stamps = StampsOf(now);
            continue;
        }
        changed.push_back(folder);
    }
    whole = whole || changed.size() > ForgetLimit;
    for (const std::string& folder : changed) {
        const std::string dos = ShownPath(folder);
        // A folder gone, or one DOSBox could not name: the whole drive.
        struct stat now;
        if (stat(folder.c_str(), &now) != 0 || !DosBoxTakes(dos)) whole = true;
        forget += dos + "\r\n";
        state_->Listed.erase(folder);
        state_->ListedEntries.erase(folder);
    }
    if (whole) {
        forget.clear();
        state_->Listed.clear();
        state_->ListedEntries.clear();
        state_->Renamed = false;
    }
    return whole;
}

void DriveServer::Drop() {
    std::lock_guard<std::mutex> hold(state_->Lock);
    state_->Bound.clear();
    state_->Folders.clear();
    // DOSBox saw changes that never landed, and so did the kernel.
    if (!state_->Pending.Empty()) state_->Renamed = state_->Unsure = true;
    state_->Pending.Drop();
}

bool DriveServingWanted() {
    const char* narrow = std::getenv("KELVORAN_NARROW_DRIVE");
    return narrow == nullptr || *narrow == '\0' || std::strcmp(narrow, "0") == 0;
}
