// The served drive's operations, from the attributes and the listing of a path to its files'
// reads and writes and the changes the tool makes to its folders.
#define FUSE_USE_VERSION 31
#include "tools/kelvoran-cmd/driveoperations.h"

#include <dirent.h>
#include <fcntl.h>
#include <fuse3/fuse.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>

#include "tools/kelvoran-cmd/drivelookup.h"
#include "tools/kelvoran-cmd/pending.h"

namespace {

// An open file: a host file opened for reading, or a pending file of the tool's.
struct Handle {
    int Fd = -1;  // ours to close where Entry is null or borrowed
    bool Own = false;
    PendingRef Entry;
};

DriveState& State() { return *static_cast<DriveState*>(fuse_get_context()->private_data); }

Handle* HandleOf(fuse_file_info* fi) { return reinterpret_cast<Handle*>(fi->fh); }

void Give(fuse_file_info* fi, Handle* handle) {
    ++State().Open;
    fi->fh = reinterpret_cast<uint64_t>(handle);
    fi->direct_io = 0;
    fi->keep_cache = 0;
}

// Opens what `seen` is for writing: the tool's own copy of it, made first where needed.
int OpenForWriting(DriveState& state, Seen& seen, bool truncate, fuse_file_info* fi) {
    if (S_ISDIR(seen.Info.st_mode)) return -EISDIR;
    if (seen.System || ReadOnly(seen.Info)) return -EACCES;
    int status = 0;
    if (truncate && (seen.Entry == nullptr || seen.Entry->Borrowed)) {
        const struct stat original = seen.Info;
        status = state.Pending.Create(seen.Host, seen.Entry == nullptr ? &original : nullptr,
                                      seen.Entry);
    } else {
        status = state.Pending.Own(seen.Host, seen.Entry);
        if (status == 0 && truncate && ftruncate(seen.Entry->Fd, 0) != 0) status = -errno;
    }
    if (status != 0) return status;
    Give(fi, new Handle{seen.Entry->Fd, false, seen.Entry});
    return 0;
}

// The operations.

void* Init(fuse_conn_info* connection, fuse_config* config) {
    // A name found, or found missing, stays known to the kernel for the tool (its own changes
    // go through the kernel, and DOSBox keeps its own listings for as long): that saves a
    // lookup of every level of every path, and one for each of the names a tool or DOSBox
    // looks for in vain. Attributes stay known for a second: DOSBox asks for those of every
    // level of a path many times over for each file it opens. A file the host changed since
    // is told to the kernel when the tool opens it (Open), so what it reads is what the host
    // has then. Each operation resolves its whole path afresh anyway, and what the host changed
    // since is forgotten before every tool (DriveServer::Forget).
    config->entry_timeout = 86400;
    config->attr_timeout = 1;
    config->negative_timeout = 86400;
    config->hard_remove = 1;
    config->use_ino = 0;
    config->kernel_cache = 0;
    if (connection->capable & FUSE_CAP_ATOMIC_O_TRUNC) connection->want |= FUSE_CAP_ATOMIC_O_TRUNC;
    // Every write is the server's to take or refuse before the tool's write returns, so that a
    // full disk fails the tool's own write: no write-back cache, which would take it and fail
    // only at the close, where DOSBox tells the tool nothing.
    connection->want &= ~static_cast<unsigned>(FUSE_CAP_WRITEBACK_CACHE);
    // A file's cached content is dropped at each open (keep_cache is never set), so the next
    // tool reads what the host has; checking the host's attributes before every read as well
    // would cost a request for every read DOSBox makes.
    connection->want &= ~static_cast<unsigned>(FUSE_CAP_AUTO_INVAL_DATA);
    return fuse_get_context()->private_data;
}

// DOSBox reads and writes a DOS file through a stdio stream, whose buffer glibc sizes by the
// file's block size up to BUFSIZ: reported at least that large, the stand-in's 512-byte calls
// reach the server in BUFSIZ pieces. A write that does not fit still fails at a DOS write,
// the one that fills the buffer, as on a host disk.
void Gathered(struct stat& info) {
    if (info.st_blksize < BUFSIZ) info.st_blksize = BUFSIZ;
}

// The most paths and folders remembered between two times the kernel forgets all it knows;
// past them it is made to forget all before the next tool. (Between tools the paths are cut
// down to those told last: DriveServer::Forget.)
constexpr size_t ToldLimit = 128;
constexpr size_t KnownLimit = 32;

// Remembers what the kernel is given for `path`, the attributes of the host path `host`
// (empty: of the file held open, whose path is remembered already, if at all).
void Tell(DriveState& state, const char* path, const std::string& host, const struct stat& info) {
    if (path == nullptr) return;
    const auto told = state.Told.find(path);
    if (told != state.Told.end()) {
        if (!host.empty()) told->second.Host = host;
        told->second.Info = info;
    } else if (host.empty() || state.Told.size() >= ToldLimit) {
        state.Unsure = true;
    } else {
        state.Told.emplace(path, DriveState::Attributes{host, info, ++state.Tolds});
    }
}

// Remembers the host folder in which the kernel looks up `path`'s last level, and its time
// stamps, the first time.
void KnowFolderOf(DriveState& state, const char* path) {
    const std::string_view whole = path;
    const size_t cut = whole.rfind('/');
    if (cut == std::string_view::npos || whole == "/") return;
    const std::string folder(cut == 0 ? "/" : whole.substr(0, cut));
    if (state.KnownFolders.count(folder) != 0) return;
    Seen seen;
    struct stat stamps;
    if (state.KnownFolders.size() >= KnownLimit || Resolve(state, folder.c_str(), seen) != 0 ||
        seen.Entry != nullptr || stat(seen.Host.c_str(), &stamps) != 0) {
        // A folder the tool made, or one already gone: all is forgotten before the next tool.
        state.Unsure = true;
        return;
    }
    state.KnownFolders.insert(folder);
    state.Known.emplace(seen.Host, StampsOf(stamps));
}

// Whether what the kernel holds of `path`'s attributes may differ from `now`.
bool Stale(DriveState& state, const char* path, const struct stat& now) {
    const auto told = state.Told.find(path);
    return told == state.Told.end() || !AsTold(now, told->second.Info);
}

int GetAttr(const char* path, struct stat* info, fuse_file_info* fi) {
    DriveState& state = State();
    std::lock_guard<std::mutex> hold(state.Lock);
    if (fi != nullptr && HandleOf(fi) != nullptr) {
        if (fstat(HandleOf(fi)->Fd, info) != 0) return -errno;
        // A file just made is the first the kernel hears of its path.
        Seen seen;
        if (path != nullptr && state.Told.count(path) == 0 && Resolve(state, path, seen) == 0)
            KnowFolderOf(state, path);
        Tell(state, path, seen.Host, *info);
        Gathered(*info);
        return 0;
    }
    Seen seen;
    const int status = Resolve(state, path, seen);
    // Found or missing, the kernel now knows the name in its folder.
    if (status == 0 || status == -ENOENT) KnowFolderOf(state, path);
    if (status == 0) {
        *info = seen.Info;
        Tell(state, path, seen.Host, *info);
        Gathered(*info);
    }
    return status;
}

int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*,
            fuse_readdir_flags) {
    DriveState& state = State();
    std::lock_guard<std::mutex> hold(state.Lock);
    Seen folder;
    int status = Resolve(state, path, folder);
    if (status != 0) return status;
    if (!S_ISDIR(folder.Info.st_mode)) return -ENOTDIR;
    // Each entry's type goes with its name, so DOSBox, which reads a whole folder after every
    // RESCAN, need not ask for each entry's attributes.
    std::vector<std::pair<std::string, bool>> entries;
    if (!ServedEntries(state, folder, entries)) return -errno;
    struct stat stamps;
    if (folder.Entry == nullptr && stat(folder.Host.c_str(), &stamps) == 0) {
        state.Listed.insert_or_assign(folder.Host, StampsOf(stamps));
        state.ListedEntries.insert_or_assign(folder.Host, EntriesDigest(entries));
    } else {
        state.Renamed = true;
    }
    struct stat kind = {};
    kind.st_mode = S_IFDIR;
    fill(buffer, ".", &kind, 0, static_cast<fuse_fill_dir_flags>(0));
    fill(buffer, "..", &kind, 0, static_cast<fuse_fill_dir_flags>(0));
    for (const auto& [dos, isFolder] : entries) {
        kind.st_mode = isFolder ? S_IFDIR : S_IFREG;
        fill(buffer, dos.c_str(), &kind, 0, static_cast<fuse_fill_dir_flags>(0));
    }
    return 0;
}

int OpenResolved(DriveState& state, const char* path, fuse_file_info* fi, bool& stale) {
    std::lock_guard<std::mutex> hold(state.Lock);
    Seen seen;
    int status = Resolve(state, path, seen);
    if (status != 0) return status;
    stale = Stale(state, path, seen.Info);
    if (stale) state.Told.erase(path);
    if ((fi->flags & O_ACCMODE) != O_RDONLY || (fi->flags & O_TRUNC) != 0)
        return OpenForWriting(state, seen, (fi->flags & O_TRUNC) != 0, fi);
    if (S_ISDIR(seen.Info.st_mode)) return -EISDIR;
    if (seen.System) return -EACCES;
    if (seen.Entry != nullptr && !seen.Entry->Borrowed) {
        Give(fi, new Handle{seen.Entry->Fd, false, seen.Entry});
        return 0;
    }
    const std::string from =
        seen.Entry != nullptr ? "/proc/self/fd/" + std::to_string(seen.Entry->Fd) : seen.Host;
    const int fd = open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -errno;
    Give(fi, new Handle{fd, true, nullptr});
    return 0;
}

int Open(const char* path, fuse_file_info* fi) {
    bool stale = false;
    const int status = OpenResolved(State(), path, fi, stale);
    // The host changed the file since the kernel was told of it: it asks again before it
    // reads past the size it knew, or seeks from the end (outside the lock: telling it may
    // wait for what the kernel holds of the file).
    if (stale) fuse_invalidate_path(fuse_get_context()->fuse, path);
    return status;
}

int Create(const char* path, mode_t, fuse_file_info* fi) {
    DriveState& state = State();
    std::lock_guard<std::mutex> hold(state.Lock);
    Seen folder, existing;
    std::string host;
    bool exists = false;
    int status = ResolveNew(state, path, folder, host, existing, exists);
    if (status != 0) return status;
    if (exists) return OpenForWriting(state, existing, true, fi);
    PendingRef made;
    status = state.Pending.Create(host, nullptr, made);
    if (status != 0) return status;
    Give(fi, new Handle{made->Fd, false, made});
    return 0;
}

int Read(const char*, char* bytes, size_t size, off_t offset, fuse_file_info* fi) {
    const ssize_t got = pread(HandleOf(fi)->Fd, bytes, size, offset);
    return got >= 0 ? static_cast<int>(got) : -errno;
}

int Write(const char*, const char* bytes, size_t size, off_t offset, fuse_file_info* fi) {
    Handle* handle = HandleOf(fi);
    if (handle->Entry == nullptr) return -EBADF;
    for (size_t done = 0; done < size;) {
        const ssize_t put = pwrite(handle->Fd, bytes + done, size - done, offset + done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            const int error = put < 0 ? errno : ENOSPC;
            // What could not be written whole is never put in place.
            handle->Entry->Cut = true;
            return done > 0 ? static_cast<int>(done) : -error;
        }
        done += static_cast<size_t>(put);
    }
    return static_cast<int>(size);
}

int Truncate(const char* path, off_t size, fuse_file_info* fi) {
    DriveState& state = State();
    std::lock_guard<std::mutex> hold(state.Lock);
    if (fi != nullptr && HandleOf(fi) != nullptr && HandleOf(fi)->Entry != nullptr)
        return ftruncate(HandleOf(fi)->Fd, size) == 0 ? 0 : -errno;
    Seen seen;
    int status = Resolve(state, path, seen);
    if (status != 0) return status;
    if (seen.System || ReadOnly(seen.Info)) return -EACCES;
    status = state.Pending.Own(seen.Host, seen.Entry);
    if (status != 0) return status;
    return ftruncate(seen.Entry->Fd, size) == 0 ? 0 : -errno;
}

int Release(const char*, fuse_file_info* fi) {
    DriveState& state = State();
    std::lock_guard<std::mutex> hold(state.Lock);
    Handle* handle = HandleOf(fi);
    if (handle->Own) close(handle->Fd);
    delete handle;
    --state.Open;
    return 0;
}

int OpenDir(const char*, fuse_file_info*) {
    ++State().Open;
    return 0;
}

int ReleaseDir(const char*, fuse_file_info*) {
    --State().Open;
    return 0;
}

int Unlink(const char* path) {
    DriveState& state = State();
    std::lock_guard<std::mutex> hold(state.Lock);
    Seen seen;
    const int status = Resolve(state, path, seen);
    if (status != 0) return status;
    if (S_ISDIR(seen.Info.st_mode)) return -EISDIR;
    // As on DOS, a read-only file is not deleted.
    if (ReadOnly(seen.Info)) return -EACCES;
    struct stat info;
    state.Pending.Remove(seen.Host, lstat(seen.Host.c_str(), &info) == 0);
    // The kernel now has the name as missing: its folder tells whether it still is.
    state.Told.erase(path);
    return 0;
}

int MakeDir(const char* path, mode_t) {
    DriveState& state = State();
    std::lock_guard<std::mutex> hold(state.Lock);
    state.Folders.clear();
    Seen folder, existing;
    std::string host;
    bool exists = false;
    const int status = ResolveNew(state, path, folder, host, existing, exists);
    if (status != 0) return status;
    if (exists) return -EEXIST;
    state.Pending.MakeFolder(host);
    return 0;
}

int RemoveDir(const char* path) {
    DriveState& state = State();
    std::lock_guard<std::mutex> hold(state.Lock);
    state.Folders.clear();
    Seen seen;
    const int status = Resolve(state, path, seen);
    if (status != 0) return status;
    if (!S_ISDIR(seen.Info.st_mode)) return -ENOTDIR;
    if (seen.Host == "/") return -EBUSY;
    std::map<std::string, std::string> shown;
    if (!Listing(state, seen, shown)) return -errno;
    if (!shown.empty()) return -ENOTEMPTY;
    struct stat info;
    state.Pending.Remove(seen.Host, seen.Entry == nullptr && lstat(seen.Host.c_str(), &info) == 0);
    state.Told.erase(path);
    return 0;
}

int Rename(const char* from, const char* to, unsigned int flags) {
    if (flags != 0) return -EINVAL;
    DriveState& state = State();
    std::lock_guard<std::mutex> hold(state.Lock);
    state.Folders.clear();
    Seen source, folder, existing;
    std::string host;
    bool exists = false;
    int status = Resolve(state, from, source);
    if (status == 0) status = ResolveNew(state, to, folder, host, existing, exists);
    if (status != 0) return status;
    if (exists) return existing.Host == source.Host ? 0 : -EEXIST;
    if (S_ISDIR(source.Info.st_mode) && source.Entry == nullptr) return -EACCES;
    if (source.System) return -EACCES;
    struct stat info;
    status = state.Pending.Move(source.Host, host, lstat(source.Host.c_str(), &info) == 0);
    // The kernel moves what it knows of the file to the new name.
    const auto told = state.Told.find(from);
    if (status == 0 && told != state.Told.end()) {
        DriveState::Attributes moved{host, told->second.Info, told->second.Order};
        state.Told.erase(told);
        state.Told.insert_or_assign(to, moved);
    }
    return status;
}

int StatFs(const char*, struct statvfs* info) { return statvfs("/", info) == 0 ? 0 : -errno; }

int Sync(const char*, int, fuse_file_info*) { return 0; }

}  // namespace

fuse_operations DriveOperations() {
    fuse_operations operations = {};
    operations.init = Init;
    operations.getattr = GetAttr;
    operations.opendir = OpenDir;
    operations.readdir = ReadDir;
    operations.releasedir = ReleaseDir;
    operations.open = Open;
    operations.create = Create;
    operations.read = Read;
    operations.write = Write;
    operations.truncate = Truncate;
    operations.release = Release;
    operations.unlink = Unlink;
    operations.mkdir = MakeDir;
    operations.rmdir = RemoveDir;
    operations.rename = Rename;
    operations.statfs = StatFs;
    operations.fsync = Sync;
    return operations;
}
