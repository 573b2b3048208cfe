// Drive view: the DOS names of host directories, read in one pass or kept in a cache.
//
// A directory's aliases depend on the directory as a whole, so its names are read whole once
// and kept while the directory is unchanged (its identity and time stamps the same). A caller
// that finds no names at hand may scan the directory once for one component instead.
#pragma once

#include <sys/stat.h>
#include <time.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// A host name in DOS form.
struct NameForm {
    std::string Dos;  // code page 866, a-z upper-cased, NUL where a character has no counterpart
    bool Is83 = false;
};

NameForm FormOf(std::string_view host);

// Gives the DOS name of every host name of one directory, the names given sorted by bytes:
// an 8.3 name as itself (the first of its case variants), any other as the alias numbered
// among them (`alias` true).
void NameSorted(const std::vector<std::string>& sorted,
                const std::function<void(const std::string&, const std::string&, bool)>& give);

// Everything a directory's names need that depends on the directory as a whole: the aliases
// and the lookups by folded host name and by DOS name. Kept while the directory is unchanged.
struct DirectoryNames {
    dev_t Device = 0;
    ino_t Inode = 0;
    timespec Modified = {};
    timespec Changed = {};
    // Taken long enough after the last change that no change can share its time stamp.
    bool Settled = false;
    std::unordered_map<std::string, std::string> AliasOf;   // host name -> alias
    std::unordered_map<std::string, std::string> ByDos;     // DOS name -> host name
    std::unordered_map<std::string, std::string> ByFolded;  // a-z upper-cased -> host name
};

// How long after its last change a directory's names count as settled.
constexpr time_t SettleSeconds = 2;

// How far NamesAt may go: only names at hand and current, reading them when they may be
// stale, or reading them again in any case.
enum class Reading : uint8_t { CachedOnly, WhenStale, Again };

// The names of the directory open as `fd`; `fresh` tells whether they were read just now.
// Null (errno set) when the directory cannot be read, or with CachedOnly when none are current.
DirectoryNames* NamesAt(int fd, Reading reading, bool& fresh);

// The names at hand of the directory whose stat is `info`, while they are current; else null.
const DirectoryNames* CurrentNames(const struct stat& info);

// The entry a directory's names give for a DOS component that is not an exact host name:
// the first case variant in byte order of `host` (when the component `convertible` to it),
// then the entry with the DOS name `dos`.
bool FindInNames(const DirectoryNames& names, bool convertible, const std::string& host,
                 const std::string& dos, std::string& name);

// The same answer from one pass over the host directory `directory`, for one whose names are
// not at hand: cheaper than reading them all, which matters to a short-lived caller such as
// kelvoran-cmd. 0 and `name` when found, 2 when not, 3 or another status when the directory
// cannot be read.
uint16_t ScanFor(const std::string& directory, bool convertible, const std::string& host,
                 const std::string& dos, std::string& name);

// The DOS name (8.3 or alias) of the entry `name` of the host directory `directory`.
std::string DriveDosName(const std::string& directory, const std::string& name);

// As DriveDosName, for a directory open as `directoryFd` (searches use this).
std::string DriveDosNameAt(int directoryFd, const std::string& name);

// Forgets the names of every directory read so far, so that the next lookups go to the
// directories themselves, as a new process's would (for tests).
void DriveForgetNames();
