// Host names through the drive view: every file of a directory must show under a valid 8.3
// name, and that name must lead back to the very file it was shown for.
//
// The input is split at "/" and NUL (bytes a host name cannot hold) into up to six names,
// each made as a file in a scratch directory of this process. Neighbours that compete for the
// first name's DOS name join them: the same name in the other letter case, the name with a
// letter appended, and a real file under the alias the first name got.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/posix/driveview/charset.h"
#include "platform/posix/driveview/dirnames.h"
#include "platform/posix/driveview/dosnames.h"
#include "platform/posix/driveview/driveview.h"
#include "util/strutil.h"

namespace {

constexpr size_t MostNames = 6;
constexpr size_t LongestName = 255;

void Empty(const std::string& directory);

// One directory per fuzzing process, named as a valid 8.3 name so its own path resolves
// without a search; removed when the process ends (kept in a plain array, which outlives the
// exit handlers).
char scratchName[64];

void RemoveScratch() {
    Empty(scratchName);
    rmdir(scratchName);
}

std::string ScratchDirectory() {
    if (scratchName[0] == '\0') {
        // In memory where the host has such a folder: making and removing files is most of
        // the work of an input.
        struct stat info;
        const char* parent =
            stat("/dev/shm", &info) == 0 && S_ISDIR(info.st_mode) ? "/dev/shm" : "/tmp";
        // libFuzzer may end a process without running its exit handlers: the folders of
        // processes that are gone are removed here.
        if (DIR* stream = opendir(parent)) {
            while (dirent* entry = readdir(stream)) {
                unsigned pid = 0;
                char rest = 0;
                if (std::sscanf(entry->d_name, "KF%6X%c", &pid, &rest) != 1 || pid == 0) continue;
                if (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
                const std::string stale = std::string(parent) + "/" + entry->d_name;
                Empty(stale);
                rmdir(stale.c_str());
            }
            closedir(stream);
        }
        std::snprintf(scratchName, sizeof scratchName, "%s/KF%06X", parent,
                      static_cast<unsigned>(getpid()) & 0xFFFFFF);
        mkdir(scratchName, 0700);
        std::atexit(RemoveScratch);
    }
    return scratchName;
}

void Empty(const std::string& directory) {
    DIR* stream = opendir(directory.c_str());
    if (stream == nullptr) return;
    std::vector<std::string> names;
    while (dirent* entry = readdir(stream))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    closedir(stream);
    for (const std::string& name : names) unlink((directory + "/" + name).c_str());
}

std::string Printable(const std::string& text) {
    std::string shown;
    for (unsigned char c : text) {
        char hex[8];
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            shown.push_back(static_cast<char>(c));
        } else {
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            shown += hex;
        }
    }
    return shown;
}

[[noreturn]] void Fail(const char* what, const std::string& host, const std::string& detail) {
    std::fprintf(stderr, "drive names fuzz: %s: host name [%s], %s\n", what,
                 Printable(host).c_str(), Printable(detail).c_str());
    std::abort();
}

bool Make(const std::string& directory, const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name.size() > LongestName) return false;
    const int fd = open((directory + "/" + name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    close(fd);
    return true;
}

std::string OtherCase(std::string name) {
    for (char& c : name) {
        if (c >= 'a' && c <= 'z') {
            c = UpperCaseLetter(c);
        } else if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c + 32);
        }
    }
    return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string directory = ScratchDirectory();
    Empty(directory);

    std::vector<std::string> pieces(1);
    for (size_t i = 0; i < size && pieces.size() <= MostNames; ++i) {
        const char c = static_cast<char>(data[i]);
        if (c == '/' || c == '\0') {
            pieces.emplace_back();
        } else {
            pieces.back().push_back(c);
        }
    }
    std::set<std::string> made;
    for (size_t i = 0; i < pieces.size() && i < MostNames; ++i)
        if (Make(directory, pieces[i])) made.insert(pieces[i]);
    if (made.empty()) return 0;
    const std::string first = pieces[0].empty() ? *made.begin() : pieces[0];
    for (const std::string& neighbour : {OtherCase(first), first + "a", first + "1"})
        if (Make(directory, neighbour)) made.insert(neighbour);
    // The directory is still from here on: a time stamp of its own makes sure no names kept
    // from an earlier input with the same time stamps stand for this one.
    static long stamp = 1000000;
    const timespec times[2] = {{++stamp, 0}, {stamp, 0}};
    if (made.count(first) != 0) {
        const std::string alias = DriveDosName(directory, first);
        std::string host;
        if (alias.find('~') != std::string::npos && DriveToHost(alias, host) &&
            Make(directory, host))
            made.insert(host);
    }
    utimensat(AT_FDCWD, directory.c_str(), times, 0);

    const std::string dosDirectory = DriveDosPath(directory);
    std::set<std::string> shown;
    std::vector<std::pair<std::string, std::string>> listed;  // host name, DOS name
    for (const std::string& name : made) {
        const std::string dos = DriveDosName(directory, name);
        if (!Valid83(dos)) Fail("not a valid 8.3 name", name, dos);
        if (!shown.insert(dos).second) Fail("two files under one DOS name", name, dos);
        listed.emplace_back(name, dos);
    }
    // Each name leads back to its file through the names the listing numbered, and again
    // through a single pass over the directory, as kelvoran-cmd looks a name up.
    // The single lookups name the levels above by their exact host names, so that they read
    // the scratch directory and no other.
    std::string exact = "C:" + directory;
    for (char& c : exact)
        if (c == '/') c = '\\';
    for (bool numbered : {true, false}) {
        if (!numbered) DriveForgetNames();
        for (const auto& [name, dos] : listed) {
            DriveTarget target;
            const std::string path = (numbered ? dosDirectory : exact) + "\\" + dos;
            const uint16_t status = DriveResolve(path, DriveLookup::Existing, target);
            if (status != 0)
                Fail("its DOS name does not resolve", name, dos + " " + std::to_string(status));
            if (target.Host != directory + "/" + name)
                Fail(numbered ? "its DOS name leads to another file"
                              : "a single lookup leads to another file",
                     name, dos + " -> " + target.Host);
        }
    }
    return 0;
}
