// Drive view: DOS paths resolved to host paths, and host paths shown in DOS form.
#include "platform/posix/driveview/driveview.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/dirsearch.h"
#include "platform/posix/driveview/charset.h"
#include "platform/posix/driveview/dirnames.h"
#include "platform/posix/driveview/dosnames.h"
#include "platform/posix/driveview/drivestatus.h"
#include "platform/posix/driveview/handednames.h"
#include "platform/posix/driveview/hostpath.h"
#include "util/strutil.h"

namespace {

// Finds the entry of the host directory `directory` that the DOS component names: the exact
// name, then the first case variant in byte order, then the entry with that DOS name. `info`
// is the entry's lstat where it was found by its exact name (`looked`), so the caller need not
// ask again.
uint16_t MatchComponent(const std::string& directory, std::string_view component, std::string& name,
                        struct stat& info, bool& looked) {
    looked = false;
    std::string host;
    bool convertible = DriveToHost(component, host);
    if (convertible) {
        if (lstat(JoinPath(directory, host).c_str(), &info) == 0) {
            name = host;
            looked = true;
            return 0;
        }
        if (errno != ENOENT) return DriveStatus(errno);
    }
    std::string dos = UpperCaseText(component);
    // The names at hand are known by the directory's identity and time stamps alone; only a
    // directory they do not cover is read.
    struct stat folder;
    if (stat(directory.c_str(), &folder) != 0) return errno == ENOENT ? 3 : DriveStatus(errno);
    if (!S_ISDIR(folder.st_mode)) return DriveStatus(ENOTDIR);
    if (FindHanded(folder, directory, dos, name, info)) {
        looked = true;
        return 0;
    }
    const DirectoryNames* names = CurrentNames(folder);
    if (names != nullptr) {
        if (FindInNames(*names, convertible, host, dos, name)) return 0;
        if (names->Settled) return 2;
        return ScanFor(directory, convertible, host, dos, name);
    }
    // The next path through this directory (the next argument of a command, say) need not
    // read it again.
    const uint16_t status = ScanFor(directory, convertible, host, dos, name);
    if (status == 0) DriveKeepFound(folder, dos, name);
    return status;
}

}  // namespace

uint16_t DriveResolve(std::string_view dos, DriveLookup lookup, DriveTarget& target) {
    target = DriveTarget();
    std::string current;
    std::vector<std::string_view> components;
    uint16_t split = SplitDosPath(dos, current, components);
    if (split != 0) return split;

    bool missing = false;
    for (size_t i = 0; i < components.size(); ++i) {
        std::string_view component = components[i];
        bool last = i + 1 == components.size();
        if (component == ".") continue;
        if (component == "..") {
            DropLastLevel(current);
            continue;
        }
        std::string name;
        // A name handed over as standing for another is that one, there or (yet) missing.
        const bool standing = !missing && FindStanding(current, component, name);
        struct stat info;
        bool looked = standing;
        uint16_t status = missing    ? 2
                          : standing ? (lstat(JoinPath(current, name).c_str(), &info) == 0 ? 0 : 2)
                                     : MatchComponent(current, component, name, info, looked);
        if (status == 0) {
            current = JoinPath(current, name);
            // What the entry's own lstat said holds for one that is no link.
            if (!last && !(looked && !S_ISLNK(info.st_mode)
                               ? S_ISDIR(info.st_mode)
                               : stat(current.c_str(), &info) == 0 && S_ISDIR(info.st_mode))) {
                if (lookup != DriveLookup::Lenient) return 3;
                missing = true;
            }
            continue;
        }
        if (status != 2) return status;
        bool mayMiss = lookup == DriveLookup::Lenient || (last && lookup == DriveLookup::Creating);
        if (!mayMiss) return last ? 2 : 3;
        if (!standing && !DriveToHost(component, name)) return 3;
        current = JoinPath(current, name);
        missing = true;
    }

    target.Host = current;
    struct stat info;
    if (!missing && lstat(current.c_str(), &info) == 0) {
        target.Exists = true;
        target.Info = info;
        target.InfoValid = !S_ISLNK(info.st_mode) || stat(current.c_str(), &target.Info) == 0;
    }
    return 0;
}

// `directory` grows in host form beside the DOS text because DriveDosName needs the host directory
// of each name. Empty levels are skipped, so "/" gives just "C:\" and doubled slashes leave no
// trace.
std::string DriveDosPath(const std::string& host) {
    std::string dos = "C:\\";
    std::string directory = "/";
    size_t position = 0;
    bool first = true;
    while (position < host.size()) {
        size_t end = host.find('/', position);
        if (end == std::string::npos) end = host.size();
        std::string name = host.substr(position, end - position);
        position = end + 1;
        if (name.empty() || name == ".") continue;
        if (!first) dos.push_back('\\');
        dos += DriveDosName(directory, name);
        directory = JoinPath(directory, name);
        first = false;
    }
    return dos;
}

uint8_t DriveAttributes(const struct stat* info, std::string_view hostName) {
    uint8_t attributes = 0;
    if (info == nullptr) {
        attributes |= AttrSystem;
    } else if (S_ISDIR(info->st_mode)) {
        attributes |= AttrDirectory;
    } else if (S_ISREG(info->st_mode)) {
        attributes |= AttrArchive;
    } else {
        attributes |= AttrSystem;
    }
    // Reads the mode bits, not the caller's own rights: 0444 is read-only even for root, 0200 is
    // not. Directories get the flag by the same rule.
    if (info != nullptr && (info->st_mode & 0222) == 0) attributes |= AttrReadOnly;
    if (!hostName.empty() && hostName.front() == '.' && hostName != "." && hostName != "..")
        attributes |= AttrHidden;
    return attributes;
}

bool DriveIsDosPath(std::string_view text) {
    // Any drive letter counts, not only C, so "D:\SUB" is taken as a path and DriveResolve can
    // then refuse it.
    if (text.size() >= 2 && text[1] == ':') {
        char drive = UpperCaseLetter(text[0]);
        if (drive >= 'A' && drive <= 'Z') return true;
    }
    // A "/" alone is not enough, since "/C" has the form of a switch.
    return text.find('\\') != std::string_view::npos;
}

void DriveStandsForChild(std::string_view dos, std::string& records) {
    std::string_view directory;
    // Compares the last component with the entry found last before any path is resolved, and sets
    // `directory` to the text in front of it. For a bare name that is empty, which resolves to the
    // current directory.
    if (!StandingWanted(dos, directory)) return;
    DriveTarget target;
    // On failure `records` stays as it was. InfoValid has to hold before Info is read, because
    // AppendStanding identifies the directory by its device and inode.
    if (DriveResolve(directory, DriveLookup::Existing, target) != 0 || !target.InfoValid ||
        !S_ISDIR(target.Info.st_mode))
        return;
    AppendStanding(target.Info, records);
}
