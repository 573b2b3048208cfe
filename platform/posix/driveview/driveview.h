// Drive view: the host file system shown as DOS drive C:.
//
// Every service of the POSIX host that takes a path goes through here, and so does kelvoran-cmd
// (both link this folder's library), so a DOS path names the same host file wherever it is
// used. C: is rooted at the host's "/"; both "\" and "/" separate components; each component is
// matched without regard to the case of a-z (an exact match wins, then the first case variant
// in byte order, then a DOS name: 8.3 or a short alias). Host names are shown in code page 866,
// as 8.3 names where they are valid ones and as BASE~N.EXT aliases otherwise. Statuses are DOS
// codes.
//
// This header is its path resolution; the parts below it have their own: the DOS-name rules
// (dosnames.h), the names of whole directories (dirnames.h), the names handed to a child
// (handednames.h), the character sets of names (charset.h), host paths (hostpath.h), the search
// along PATH (pathsearch.h) and the errno map (drivestatus.h).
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

// The DOS attributes of a host entry: directory, read-only (no write bit for anyone), hidden
// (a name that starts with "."), system (neither a regular file nor a directory). `info` is
// null for a dangling link.
uint8_t DriveAttributes(const struct stat* info, std::string_view hostName);

// Whether an argument reads as a DOS path: a drive letter and colon in front, or a "\".
bool DriveIsDosPath(std::string_view text);

// Appends the record that the last component of `dos` stands for the host name of the entry
// found last, where it is that entry's DOS name in another directory (see DriveNoteFound in
// handednames.h).
void DriveStandsForChild(std::string_view dos, std::string& records);
