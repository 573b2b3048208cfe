// The drive view served to DOSBox as drive C:, a file system in user space (libfuse 3).
//
// Every folder lists the shown names of its entries (servednames.h), upper-case 8.3 names
// DOSBox takes as they stand; hidden entries (a host name with a leading dot) are not listed
// but can be opened by name. The names the kernel finds there or finds missing it keeps for
// the length of a tool (as DOSBox keeps its listings), and for the next one only where the
// host changed none of the folders it found them in (Forget); attributes it keeps for a
// second, but where the host changed a file since, it is told so when the tool opens the file
// and before the next tool; a file's content is read anew at every open. So what the host
// changes between two tools is what the next tool finds. Every write reaches the server before
// the tool's write returns, so a full disk fails it. What a tool changes is held back
// (pending.h) until Commit or Drop. The server's own mount point is not there. A file without a
// write bit for anyone is refused at open for writing, whoever runs this; so is anything but a
// plain file or a folder.
#pragma once

#include <sched.h>
#include <sys/types.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct fuse;
struct DriveState;

class DriveServer {
public:
    DriveServer();
    ~DriveServer();
    DriveServer(const DriveServer&) = delete;
    DriveServer& operator=(const DriveServer&) = delete;

    // Mounts the drive on the empty folder `mountPoint` (auto_unmount: a server that dies
    // leaves no mount) and serves it from a thread of this process. False with a one-line
    // reason when it cannot (no /dev/fuse, not permitted, no fusermount3).
    bool Mount(const std::string& mountPoint, std::string& error);

    // Ends the server and its mount; what is pending is dropped. Does nothing the second time.
    void Unmount();

    bool Mounted() const { return fuse_ != nullptr; }

    // Makes the kernel forget what it knows of the drive that the host changed since it
    // learnt it (where that cannot be told for sure, all it knows), so that the next tool finds
    // the host as it is then.
    void Forget();

    // Until ServeAnywhere, keeps the calling thread, `client` (DOSBox) and the server's thread
    // on the processor the caller runs on now. Each request of the client, and each message
    // between the caller and the client, then wakes its taker where the sender has just
    // stopped to wait, with no other processor woken to take it: across two processors of a
    // virtual machine that costs more than the request itself. Called for each tool, where the
    // scheduler has just woken the caller, so each tool starts where there is room; nothing
    // changes where the client may not be moved.
    void ServeBeside(pid_t client);

    // Lets the calling thread run wherever it could before ServeBeside, so that the scheduler
    // picks the next tool's processor where it wakes the caller.
    void ServeAnywhere();

    // What DOSBox must read again before the next tool, where a folder it has read changed
    // since otherwise than by a tool's changes it made itself: true for the whole drive
    // (RESCAN); else the folders in `forget` (their DOS paths, a line each; empty for none).
    bool NeedsRescan(std::string& forget);

    // Until the next Commit or Drop, the shown name `shown` in the host folder `folder` stands
    // for the host name `host` (an output, made under the name of its source).
    void Bind(const std::string& folder, const std::string& shown, const std::string& host);

    // Puts the tool's changes in place (pending.h); false with a line each in `failures`.
    bool Commit(std::vector<std::string>& failures);

    // Forgets the tool's changes.
    void Drop();

private:
    fuse* fuse_ = nullptr;
    std::thread thread_;
    cpu_set_t callerProcessors_;  // where the caller of ServeBeside could run before
    bool callerKept_ = false;
    DriveState* state_;
};

// Whether the drive may be served at all: not when KELVORAN_NARROW_DRIVE asks for today's
// narrow drive (set by tests that show it).
bool DriveServingWanted();
