// Plain files and directories through the drive view.
#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>

#include "platform/posix/driveview/drivestatus.h"
#include "platform/posix/driveview/driveview.h"
#include "platform/posix/driveview/hostpath.h"
#include "util/strutil.h"

namespace {

template <uint16_t N>
std::string_view View(const BoundedString<N>& text) {
    return std::string_view(text.Data(), text.Length());
}

bool ReadOnlyMode(const struct stat& info) { return (info.st_mode & 0222) == 0; }

// A file is refused when it is a directory, or read-only and wanted for writing: the mode
// bits decide, so it holds for root as for anyone.
uint16_t Refusal(const struct stat& info, bool writing) {
    if (S_ISDIR(info.st_mode)) return 5;
    if (writing && ReadOnlyMode(info)) return 5;
    return 0;
}

// Opens without waiting (a FIFO would block until its other end came), then lets later reads
// and writes wait as usual.
uint16_t OpenChecked(const std::string& host, int flags, bool writing, FileHandle& handle) {
    int fd = open(host.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    if (fd < 0) return DriveStatus(errno);
    struct stat info;
    uint16_t status = fstat(fd, &info) == 0 ? Refusal(info, writing) : DriveStatus(errno);
    if (status == 0) {
        int mode = fcntl(fd, F_GETFL);
        if (mode >= 0) fcntl(fd, F_SETFL, mode & ~O_NONBLOCK);
        handle = fd;
        return 0;
    }
    close(fd);
    return status;
}

// Flushes an open file or folder to the disk; gives 0 or the errno.
int FlushError(int fd) {
    while (fsync(fd) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

// Flushes the folder that holds a host file, so that its entries reach the disk. A file system
// with no flush for folders (Samba and other network shares answer EINVAL) keeps nothing back
// that the program could make it write, so that is no failure.
uint16_t FlushFolderOf(const std::string& host) {
    const int fd = open(FolderOf(host).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return DriveStatus(errno);
    const int error = FlushError(fd);
    close(fd);
    return error == EINVAL ? 0 : DriveStatus(error);
}

std::string Folded(std::string_view text, bool dosText) {
    std::string folded;
    for (char c : text) folded.push_back(dosText && c == '/' ? '\\' : UpperCaseLetter(c));
    while (folded.size() > 1 && folded.back() == (dosText ? '\\' : '/')) folded.pop_back();
    return folded;
}

}  // namespace

uint16_t FileOpen(const BoundedString<79>& name, FileAccess access, FileHandle& handle) {
    DriveTarget target;
    uint16_t status = DriveResolve(View(name), DriveLookup::Existing, target);
    if (status != 0) return status;
    bool writing = access != FileAccess::ReadOnly;
    if (target.InfoValid && Refusal(target.Info, writing) != 0) return 5;
    int flags = access == FileAccess::ReadOnly    ? O_RDONLY
                : access == FileAccess::WriteOnly ? O_WRONLY
                                                  : O_RDWR;
    return OpenChecked(target.Host, flags, writing, handle);
}

uint16_t FileCreate(const BoundedString<79>& name, FileHandle& handle) {
    DriveTarget target;
    uint16_t status = DriveResolve(View(name), DriveLookup::Creating, target);
    if (status != 0) return status;
    if (target.InfoValid && Refusal(target.Info, true) != 0) return 5;
    return OpenChecked(target.Host, O_WRONLY | O_CREAT | O_TRUNC, true, handle);
}

uint16_t FileCreateTemporary(const BoundedString<79>& folder, BoundedString<79>& name,
                             FileHandle& handle) {
    DriveTarget directory;
    uint16_t status = DriveResolve(folder.Empty() ? std::string_view(".") : View(folder),
                                   DriveLookup::Existing, directory);
    // A folder that is missing is a path not found, as DOS has it.
    if (status == 2) return 3;
    if (status != 0) return status;
    if (!directory.InfoValid || !S_ISDIR(directory.Info.st_mode)) return 3;
    // An 8.3 name in upper case, as DOS makes them, so that the program reaches the file by
    // it; one that no entry of the folder answers to in any case or as an alias, and made only
    // where no file of that name is, so a name taken in between is passed over.
    static constexpr char Digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::random_device entropy;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string base = "KV";
        for (int i = 0; i < 6; ++i) base += Digits[entropy() % 36];
        BoundedString<79> candidate = folder;
        candidate.Append(base.data(), static_cast<uint16_t>(base.size()));
        candidate.Append(".TMP");
        DriveTarget taken;
        if (candidate.Length() != folder.Length() + 12) return 3;  // no room for the name
        if (DriveResolve(View(candidate), DriveLookup::Existing, taken) != 2) continue;
        const std::string host = directory.Host + "/" + base + ".TMP";
        const int fd = open(host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) return DriveStatus(errno);
        handle = fd;
        name = candidate;
        return 0;
    }
    return 5;
}

uint16_t FileRename(const BoundedString<79>& from, const BoundedString<79>& to) {
    DriveTarget source;
    uint16_t status = DriveResolve(View(from), DriveLookup::Existing, source);
    if (status != 0) return status;
    DriveTarget target;
    status = DriveResolve(View(to), DriveLookup::Creating, target);
    if (status != 0) return status;
    if (target.Exists) return 5;
    status = FlushFolderOf(source.Host);
    if (status != 0) return status;
    if (rename(source.Host.c_str(), target.Host.c_str()) != 0) return DriveStatus(errno);
    return FlushFolderOf(target.Host);
}

uint16_t FileDelete(const BoundedString<79>& name) {
    DriveTarget target;
    uint16_t status = DriveResolve(View(name), DriveLookup::Existing, target);
    if (status != 0) return status;
    if (target.InfoValid && Refusal(target.Info, true) != 0) return 5;
    if (unlink(target.Host.c_str()) != 0) return DriveStatus(errno);
    return 0;
}

uint16_t FileRead(FileHandle handle, char* buffer, uint16_t count, uint16_t& got) {
    got = 0;
    ssize_t done;
    do {
        done = read(handle, buffer, count);
    } while (done < 0 && errno == EINTR);
    if (done < 0) return DriveStatus(errno);
    got = static_cast<uint16_t>(done);
    return 0;
}

uint16_t FileWrite(FileHandle handle, const char* buffer, uint16_t count) {
    uint16_t written = 0;
    while (written < count) {
        ssize_t done = write(handle, buffer + written, count - written);
        if (done < 0 && errno == EINTR) continue;
        if (done < 0) return DriveStatus(errno);
        if (done == 0) return DriveStatus(ENOSPC);
        written = static_cast<uint16_t>(written + done);
    }
    return 0;
}

uint16_t FileCommit(FileHandle handle) { return DriveStatus(FlushError(handle)); }

uint16_t FileClose(FileHandle handle) {
    // Linux frees the descriptor even when close is interrupted, so EINTR is no failure.
    if (close(handle) != 0 && errno != EINTR) return DriveStatus(errno);
    return 0;
}

uint16_t MakeDirectory(const BoundedString<79>& name) {
    DriveTarget target;
    uint16_t status = DriveResolve(View(name), DriveLookup::Creating, target);
    if (status != 0) return status;
    if (target.Exists) return 5;
    if (mkdir(target.Host.c_str(), 0777) != 0) return DriveStatus(errno);
    return 0;
}

char GetCurrentDrive() { return 'C'; }

void GetCurrentDirectory(char drive, BoundedString<67>& path) {
    path.Clear();
    drive = UpperCaseLetter(drive);
    DriveTarget target;
    if (drive != 'C' || DriveResolve(".", DriveLookup::Existing, target) != 0) {
        path.Append(drive);
        path.Append(":\\");
        return;
    }
    std::string dos = DriveDosPath(target.Host);
    path.Append(dos.data(), static_cast<uint16_t>(std::min<size_t>(dos.size(), 255)));
}

bool SameDirectory(const BoundedString<79>& first, const BoundedString<79>& second) {
    DriveTarget one;
    DriveTarget two;
    if (DriveResolve(View(first), DriveLookup::Lenient, one) != 0 ||
        DriveResolve(View(second), DriveLookup::Lenient, two) != 0)
        return Folded(View(first), true) == Folded(View(second), true);
    if (one.InfoValid && two.InfoValid)
        return one.Info.st_dev == two.Info.st_dev && one.Info.st_ino == two.Info.st_ino;
    if (one.InfoValid != two.InfoValid) return false;
    return Folded(one.Host, false) == Folded(two.Host, false);
}
