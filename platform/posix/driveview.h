// The drive view: the host file system shown as DOS drive C:.
//
// Every service that takes a path goes through here, so a DOS path names the same host file
// wherever it is used. C: is rooted at the host's "/"; both "\" and "/" separate components;
// each component is matched without regard to the case of a-z (an exact match wins, then the
// first case variant in byte order, then a DOS name: 8.3 or a short alias). Host names are
// shown in code page 866, as 8.3 names where they are valid ones and as BASE~N.EXT aliases
// otherwise. Statuses are DOS codes.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>

// What a path's last component may be.
enum class DriveLookup : uint8_t {
    Existing,  // it must exist: 2 when it does not, 3 when a level above it is missing
    Creating,  // it may be missing (it is about to be made); the levels above must exist
    Lenient,   // any level may be missing: missing levels are taken as written
};

struct DriveTarget {
    std::string Host;        // the host path, absolute
    bool Exists = false;     // whether the whole path exists (links followed or dangling)
    struct stat Info = {};   // what stat gives for it, links followed, when it exists
    bool InfoValid = false;  // whether Info holds anything (a dangling link has none)
};

// Turns DOS path text (code page 866) into a host path.
uint16_t DriveResolve(std::string_view dos, DriveLookup lookup, DriveTarget& target);

// The DOS form of an absolute host path: "C:\" and the DOS name of each level joined by "\".
// Levels that do not exist are shown as their host names converted to code page 866.
std::string DriveDosPath(const std::string& host);

// The DOS name (8.3 or alias) of the entry `name` of the host directory `directory`.
std::string DriveDosName(const std::string& directory, const std::string& name);

// As DriveDosName, for a directory open as `directoryFd` (searches use this).
std::string DriveDosNameAt(int directoryFd, const std::string& name);

// The DOS attributes of a host entry: directory, read-only (no write bit for anyone), hidden
// (a name that starts with "."), system (neither a regular file nor a directory). `info` is
// null for a dangling link.
uint8_t DriveAttributes(const struct stat* info, std::string_view hostName);

// The DOS status for a host errno.
uint16_t DriveStatus(int error);

// Whether an argument reads as a DOS path: a drive letter and colon in front, or a "\".
bool DriveIsDosPath(std::string_view text);

// Character sets: code page 866 to the host's file names and back. Each gives false when a
// character has no counterpart; DriveToDos then puts a NUL byte in its place.
bool DriveToHost(std::string_view dos, std::string& host);
bool DriveToDos(std::string_view host, std::string& dos);

// Names handed from a program to the interpreter it starts. A program that has already found
// the entries behind the DOS paths of a command puts them into this environment variable,
// so that kelvoran-cmd need not read those directories whole again for every tool it starts.
// Each record holds only while its directory is unchanged: the receiver checks the
// directory's identity and time stamps before it takes one.
constexpr const char kDriveNamesVariable[] = "KELVORAN_DRIVE_NAMES";

// Appends the records for the levels of `dos` found through names already at hand (aliases
// and case variants; exact names need none). Reads no directory whole.
void DriveNamesForChild(std::string_view dos, std::string& records);

// Outputs keep their source's name. While a directory search goes on, the entry it found last
// is its conversion's source: when that entry shows under an alias, the same alias in any
// other directory stands for a file of the entry's host name there, whether that file exists
// yet or not, whatever that directory's own numbering would say. `directoryFd` is the search's
// own descriptor of the entry's directory; DriveForgetFound ends it (the search is over).
void DriveNoteFound(int directoryFd, const std::string& host, const std::string& dos);
void DriveForgetFound();

// Appends the record that the last component of `dos` stands for the host name of the entry
// found last, where it is that entry's alias in another directory.
void DriveStandsForChild(std::string_view dos, std::string& records);

// Takes the records handed over (the value of kDriveNamesVariable); malformed ones are left.
void DriveTakeNames(std::string_view records);

// Forgets the names of every directory read so far, so that the next lookups go to the
// directories themselves, as a new process's would (for tests).
void DriveForgetNames();
