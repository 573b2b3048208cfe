// Drive view: the names the program hands to the interpreter it starts, and takes back.
//
// A program that has already found the entries behind the DOS paths of a command puts them
// into the environment variable DriveNamesVariable, so that kelvoran-cmd need not read those
// directories whole again for every tool it starts. Each record holds only while its directory
// is unchanged: the receiver checks the directory's identity and time stamps before it takes
// one. Records are "DEV INO MSEC MNSEC CSEC CNSEC DOSHEX HOSTHEX;" and, for a name that stands
// for another (see DriveNoteFound), "+DEV INO DOSHEX HOSTHEX;".
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

constexpr const char DriveNamesVariable[] = "KELVORAN_DRIVE_NAMES";

// Appends the records for the levels of `dos` found through names already at hand (aliases
// and case variants; exact names need none). Reads no directory whole.
void DriveNamesForChild(std::string_view dos, std::string& records);

// Outputs keep their source's name. While a directory search goes on, the entry it found last
// is its conversion's source: its DOS name (an alias, or its own 8.3 name) in any other
// directory stands for a file of the entry's host name there, whether that file exists yet or
// not, whatever that directory's own numbering or case variants would say. `directoryFd` is
// the search's own descriptor of the entry's directory; DriveForgetFound ends it (the search
// is over).
void DriveNoteFound(int directoryFd, const std::string& host, const std::string& dos);
void DriveForgetFound();

// Whether the last component of `dos` is the DOS name of the entry found last, so that it may
// stand for it; `directory` receives the DOS text of the levels above it. DriveStandsForChild
// (driveview.h) resolves that directory and hands its stat to AppendStanding, which adds the
// record where it is another directory than the entry's own.
bool StandingWanted(std::string_view dos, std::string_view& directory);
void AppendStanding(const struct stat& directory, std::string& records);

// Keeps what a whole read of the host directory `directory` (as stat gives it) found for the
// DOS component `dos` (upper-cased), so that later lookups of this process find it as a name
// handed over, under the same rule: only while the directory is unchanged, and only from a
// directory left alone long enough that no change can have slipped past its time stamps.
void DriveKeepFound(const struct stat& directory, const std::string& dos, const std::string& host);

// Takes the records handed over (the value of DriveNamesVariable); malformed ones are left.
void DriveTakeNames(std::string_view records);

// The host name of the entry handed over for the DOS component `dos` (upper-cased) of the
// host directory `directory`, whose stat is `folder`, while that directory is as it was when
// the entry was found and the entry is still there; `entry` its lstat then.
bool FindHanded(const struct stat& folder, const std::string& directory, const std::string& dos,
                std::string& name, struct stat& entry);

// The host name the component `component` of the host directory `directory` stands for, if any.
bool FindStanding(const std::string& directory, std::string_view component, std::string& name);
