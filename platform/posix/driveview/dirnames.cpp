// Drive view: the DOS names of host directories, the cache and the one-pass scan.
#include "platform/posix/driveview/dirnames.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <unordered_set>
#include <vector>

#include "platform/posix/driveview/charset.h"
#include "platform/posix/driveview/dosnames.h"
#include "platform/posix/driveview/drivestatus.h"
#include "platform/posix/driveview/hostpath.h"

namespace {

constexpr size_t CachedDirectories = 16;

std::vector<std::unique_ptr<DirectoryNames>>& Cache() {
    static std::vector<std::unique_ptr<DirectoryNames>> cache;
    return cache;
}

// The names of the directory open as `fd`, sorted by bytes, "." and ".." left out.
bool ReadSorted(int fd, std::vector<std::string>& all) {
    int own = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (own < 0) return false;
    DIR* directory = fdopendir(own);
    if (directory == nullptr) {
        int error = errno;
        close(own);
        errno = error;
        return false;
    }
    while (dirent* entry = readdir(directory)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        all.emplace_back(entry->d_name);
    }
    closedir(directory);
    std::sort(all.begin(), all.end());
    return true;
}

// Reads the names of the directory open as `fd` and numbers the aliases: among the host names
// that share an alias stem, in byte order, the k-th takes the k-th number that no real 8.3
// name (nor an alias given before it) already holds.
bool Build(int fd, const struct stat& info, DirectoryNames& names) {
    std::vector<std::string> all;
    if (!ReadSorted(fd, all)) return false;
    names.Device = info.st_dev;
    names.Inode = info.st_ino;
    names.Modified = info.st_mtim;
    names.Changed = info.st_ctim;
    timespec now = {};
    clock_gettime(CLOCK_REALTIME, &now);
    names.Settled = now.tv_sec - info.st_mtim.tv_sec > SettleSeconds;
    names.AliasOf.clear();
    names.ByDos.clear();
    names.ByFolded.clear();

    for (const std::string& host : all) names.ByFolded.emplace(UpperCaseText(host), host);
    NameSorted(all, [&](const std::string& host, const std::string& dos, bool alias) {
        names.ByDos.emplace(dos, host);
        if (alias) names.AliasOf.emplace(host, dos);
    });
    return true;
}

// Looks a name up in the directory's names; reads them again once when they may be stale.
template <typename Find>
bool LookUp(int fd, Find find) {
    bool fresh = false;
    DirectoryNames* names = NamesAt(fd, Reading::WhenStale, fresh);
    if (names == nullptr) return false;
    if (find(*names)) return true;
    if (fresh || names->Settled) return false;
    names = NamesAt(fd, Reading::Again, fresh);
    return names != nullptr && find(*names);
}

// What one pass over a directory gathers towards one component. Upper-case 8.3 names, the
// usual kind, cost a comparison or two each; only the names that could share the alias's stem
// are looked at closely.
struct Scan {
    bool Convertible = false;
    std::string Host;
    std::string Dos;
    AliasTarget Target;
    std::string Variant;
    std::string DosMatch;
    std::vector<Named> Group;
    std::unordered_map<std::string, std::vector<Named>> CaseVariants;  // by their 8.3 name
    std::unordered_set<std::string> Taken;
    std::string AsIsNames;  // names already DOS names that may collide, each ended by a NUL
};

void TakeEntry(Scan& scan, std::string_view entryName) {
    if (scan.Convertible && FoldedEqual(entryName, scan.Host)) {
        if (scan.Variant.empty() || entryName < scan.Variant) scan.Variant = entryName;
        return;
    }
    if (!scan.Variant.empty()) return;
    if (AlreadyDosName(entryName)) {
        if (entryName == scan.Dos) scan.DosMatch = entryName;
        if (scan.Target.Valid && MayCollide(entryName, scan.Dos)) {
            scan.AsIsNames.append(entryName);
            scan.AsIsNames.push_back('\0');
        }
        return;
    }
    NameForm form = FormOf(entryName);
    if (form.Is83) {
        if (form.Dos == scan.Dos && (scan.DosMatch.empty() || entryName < scan.DosMatch))
            scan.DosMatch = entryName;
        if (scan.Target.Valid && form.Dos.find('~') != std::string::npos)
            scan.Taken.insert(form.Dos);
        if (scan.Target.Valid) {
            AliasStem stem = StemOf(form.Dos);
            if (MayGive(stem, scan.Target))
                scan.CaseVariants[form.Dos].push_back(Named{std::string(entryName), stem});
        }
        return;
    }
    if (!scan.Target.Valid) return;
    AliasStem stem = StemOf(form.Dos);
    if (MayGive(stem, scan.Target)) scan.Group.push_back(Named{std::string(entryName), stem});
}

// Numbers the aliases of the names gathered, as Build would, until the one sought comes up.
uint16_t NumberScanned(Scan& scan, std::string& name) {
    if (scan.Group.empty() && scan.CaseVariants.empty()) return 2;
    std::unordered_set<std::string> asIs;
    for (size_t at = 0; at < scan.AsIsNames.size();) {
        size_t end = scan.AsIsNames.find('\0', at);
        asIs.insert(scan.AsIsNames.substr(at, end - at));
        at = end + 1;
    }
    for (const std::string& asIsName : asIs)
        if (asIsName.find('~') != std::string::npos) scan.Taken.insert(asIsName);
    auto byBytes = [](const Named& a, const Named& b) { return a.Host < b.Host; };
    // Every case variant of an 8.3 name but the first in byte order goes by an alias; the
    // upper-case variant, where there is one, is the first.
    for (auto& [dosName, variants] : scan.CaseVariants) {
        std::sort(variants.begin(), variants.end(), byBytes);
        size_t first = asIs.count(dosName) != 0 ? 0 : 1;
        scan.Group.insert(scan.Group.end(), variants.begin() + first, variants.end());
    }
    std::sort(scan.Group.begin(), scan.Group.end(), byBytes);
    bool found = false;
    NumberAliases(scan.Group, scan.Taken,
                  [&](const std::string& entryHost, const std::string& alias) {
                      if (alias != scan.Dos) return true;
                      name = entryHost;
                      found = true;
                      return false;
                  });
    return found ? 0 : 2;
}

std::string DosNameWith(int fd, const std::string& name) {
    if (name == "." || name == "..") return name;
    NameForm form = FormOf(name);
    // A name without a-z is the first of its case variants in byte order.
    bool lowerAz =
        std::any_of(name.begin(), name.end(), [](char c) { return c >= 'a' && c <= 'z'; });
    if (form.Is83 && !lowerAz) return form.Dos;
    std::string alias;
    if (fd >= 0 && LookUp(fd, [&](const DirectoryNames& names) {
            if (form.Is83) {
                auto first = names.ByFolded.find(UpperCaseText(name));
                if (first != names.ByFolded.end() && first->second == name) {
                    alias = form.Dos;
                    return true;
                }
            }
            auto match = names.AliasOf.find(name);
            if (match == names.AliasOf.end()) return false;
            alias = match->second;
            return true;
        }))
        return alias;
    // Not an entry of the directory (any more): the name itself stands for it.
    for (char& c : form.Dos)
        if (c == '\0') c = '_';
    return form.Dos;
}

}  // namespace

void NameSorted(const std::vector<std::string>& sorted,
                const std::function<void(const std::string&, const std::string&, bool)>& give) {
    std::unordered_set<std::string> taken;
    std::vector<Named> needAlias;
    for (const std::string& host : sorted) {
        NameForm form = FormOf(host);
        // Of several case variants of one 8.3 name, the first in byte order (the one a path
        // finds) shows as it; the others would be out of reach under it, so they get aliases.
        if (form.Is83 && taken.count(form.Dos) == 0) {
            give(host, form.Dos, false);
            taken.insert(form.Dos);
        } else {
            needAlias.push_back(Named{host, StemOf(form.Dos)});
        }
    }
    NumberAliases(needAlias, taken, [&](const std::string& host, const std::string& alias) {
        give(host, alias, true);
        return true;
    });
}

NameForm FormOf(std::string_view host) {
    NameForm form;
    DriveToDos(host, form.Dos);
    form.Dos = UpperCaseText(form.Dos);
    form.Is83 = Valid83(form.Dos);
    return form;
}

namespace {

// The names kept for the directory of `info`, whether or not current; null for none.
DirectoryNames* KeptNames(const struct stat& info) {
    for (auto& cached : Cache())
        if (cached->Device == info.st_dev && cached->Inode == info.st_ino) return cached.get();
    return nullptr;
}

bool Current(const DirectoryNames* names, const struct stat& info) {
    return names != nullptr && SameTime(names->Modified, info.st_mtim) &&
           SameTime(names->Changed, info.st_ctim);
}

}  // namespace

const DirectoryNames* CurrentNames(const struct stat& info) {
    const DirectoryNames* names = KeptNames(info);
    return Current(names, info) ? names : nullptr;
}

DirectoryNames* NamesAt(int fd, Reading reading, bool& fresh) {
    fresh = false;
    struct stat info;
    if (fstat(fd, &info) != 0) return nullptr;
    auto& cache = Cache();
    DirectoryNames* names = KeptNames(info);
    const bool current = Current(names, info);
    if (reading == Reading::CachedOnly) return current ? names : nullptr;
    if (current && reading == Reading::WhenStale) return names;
    if (names == nullptr) {
        if (cache.size() >= CachedDirectories) cache.erase(cache.begin());
        cache.push_back(std::make_unique<DirectoryNames>());
        names = cache.back().get();
    }
    if (!Build(fd, info, *names)) {
        int error = errno;
        cache.erase(std::find_if(cache.begin(), cache.end(),
                                 [names](const auto& cached) { return cached.get() == names; }));
        errno = error;
        return nullptr;
    }
    fresh = true;
    return names;
}

bool FindInNames(const DirectoryNames& names, bool convertible, const std::string& host,
                 const std::string& dos, std::string& name) {
    auto match = convertible ? names.ByFolded.find(UpperCaseText(host)) : names.ByFolded.end();
    if (match != names.ByFolded.end()) {
        name = match->second;
        return true;
    }
    auto alias = names.ByDos.find(dos);
    if (alias == names.ByDos.end()) return false;
    name = alias->second;
    return true;
}

uint16_t ScanFor(const std::string& directory, bool convertible, const std::string& host,
                 const std::string& dos, std::string& name) {
    DIR* stream = opendir(directory.c_str());
    if (stream == nullptr) return errno == ENOENT ? 3 : DriveStatus(errno);
    Scan scan;
    scan.Convertible = convertible;
    scan.Host = host;
    scan.Dos = dos;
    scan.Target = ParseAlias(dos);
    while (dirent* entry = readdir(stream)) {
        std::string_view entryName = entry->d_name;
        if (entryName != "." && entryName != "..") TakeEntry(scan, entryName);
    }
    closedir(stream);
    if (!scan.Variant.empty()) {
        name = scan.Variant;
        return 0;
    }
    if (!scan.DosMatch.empty()) {
        name = scan.DosMatch;
        return 0;
    }
    return NumberScanned(scan, name);
}

std::string DriveDosName(const std::string& directory, const std::string& name) {
    int fd = OpenDirectory(directory);
    std::string dos = DosNameWith(fd, name);
    if (fd >= 0) close(fd);
    return dos;
}

std::string DriveDosNameAt(int directoryFd, const std::string& name) {
    return DosNameWith(directoryFd, name);
}

void DriveForgetNames() { Cache().clear(); }
