// The served drive's state (driveserver.h), shared by its operations under one lock, and how a
// path of the drive is found: the host path each shown name stands for, and what that is for
// the tool now, on the host or among its pending changes (pending.h). Errors as -errno.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tools/kelvoran-cmd/pending.h"

// A folder's time stamps (its last change and its last status change): where the host has them
// as they were, nothing was added, removed or renamed there.
using Stamps = std::pair<timespec, timespec>;
Stamps StampsOf(const struct stat& info);
bool SameStamps(const struct stat& now, const Stamps& stamps);

struct DriveState {
    std::mutex Lock;
    std::string Hidden;  // the mount point's host path: never shown, never looked into
    PendingChanges Pending;
    std::map<std::pair<std::string, std::string>, std::string> Bound;  // (folder, shown) -> host
    std::string LastError;                                             // what libfuse said last
    std::set<std::string> TopLevels;  // the names of the root the kernel may know, as asked
    std::unordered_map<std::string, std::string> Folders;  // drive path -> host folder
    std::atomic<int> Open{0};  // files and folders the kernel holds open
    // The folders DOSBox has read since it last read the drive anew, with their time stamps
    // then (or after the tool's changes landed there); and whether names it knows may have
    // changed all the same.
    std::map<std::string, Stamps> Listed;
    // What DOSBox was given for such a folder (EntriesDigest), while no tool has changed it since:
    // a folder whose stamps moved but whose entries did not is not read again.
    std::map<std::string, uint64_t> ListedEntries;
    bool Renamed = false;
    // What the kernel may hold of the drive since it last forgot all it knew (Forget): the
    // attributes it was given last for each path, with the host path they are of (it keeps
    // them for a moment, and is told to ask again where a file opened has changed since); the
    // host folders in which it looked names up, found or missing, with their time stamps then
    // (and the drive paths of those folders); and whether it may hold more than these tell:
    // more than they can hold, or a change of the tool's that never reached the host.
    struct Attributes {
        std::string Host;
        struct stat Info;
        uint64_t Order = 0;  // when first told, counted in Tolds
    };
    std::unordered_map<std::string, Attributes> Told;
    uint64_t Tolds = 0;
    std::map<std::string, Stamps> Known;
    std::set<std::string> KnownFolders;
    bool Unsure = false;
};

// The entry of a host path as the tool sees it: on the host, pending, or not there.
struct Seen {
    std::string Host;
    PendingRef Entry;  // null: the host's own
    struct stat Info = {};
    bool System = false;  // neither a plain file nor a folder on the host
};

// Whether the pending entry says the tool removed its path.
bool IsGone(const PendingRef& entry);

// What the host path is for the tool now; -ENOENT where it is not there.
int Look(DriveState& state, const std::string& host, Seen& seen);

// The shown names of a folder as the tool sees it: the host's, less what it removed, with
// what it made; the mount point left out. False where the host folder cannot be read.
bool Listing(DriveState& state, const Seen& folder, std::map<std::string, std::string>& shown);

// Whether each entry of a host folder is a folder (DT_DIR) or shows as a file (DT_REG), links
// followed, from one pass over it.
void TypesIn(const std::string& folder, std::map<std::string, unsigned char>& types);

// The entries DOSBox is given for a folder as the tool sees it, in order: its shown names but the
// hidden ones, each with whether it is a folder. False where the host folder cannot be read.
bool ServedEntries(DriveState& state, const Seen& folder,
                   std::vector<std::pair<std::string, bool>>& entries);

// A digest of such entries, the same for the same entries.
uint64_t EntriesDigest(const std::vector<std::pair<std::string, bool>>& entries);

// The host name a shown name of a folder stands for; empty when none.
std::string NameIn(DriveState& state, const Seen& folder, const std::string& component);

// Resolves a path of the drive (shown names joined by "/") to what it is for the tool.
// Given `last`, it stops before the last level and gives that level's name there.
int Resolve(DriveState& state, const char* path, Seen& seen, std::string* last = nullptr);

// The folder of a path to be made and the host name of its last level: what the level already
// stands for, else its DOS text on the host. `exists` tells whether it is there.
int ResolveNew(DriveState& state, const char* path, Seen& folder, std::string& host, Seen& existing,
               bool& exists);

// Whether no one has a write bit for the entry.
bool ReadOnly(const struct stat& info);

// Whether the host has a file as the kernel was told of it, as far as a tool can see: the same
// file, kind, size, time and whether it is read-only (its other permissions, its links and its
// change time a tool never sees: a tool's new file landing changes only those).
bool AsTold(const struct stat& now, const struct stat& told);
