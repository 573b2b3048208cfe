// Drive view: the names handed to a child interpreter, written, read and looked up.
#include "platform/posix/driveview/handednames.h"

#include <unistd.h>

#include <ctime>
#include <vector>

#include "platform/posix/driveview/charset.h"
#include "platform/posix/driveview/dirnames.h"
#include "platform/posix/driveview/dosnames.h"
#include "platform/posix/driveview/hostpath.h"

namespace {

// An entry the program that started this one had found: the DOS component, the host entry it
// names, and the directory as it was then. It holds only while the directory is unchanged.
struct HandedName {
    dev_t Device = 0;
    ino_t Inode = 0;
    timespec Modified = {};
    timespec Changed = {};
    std::string Dos;
    std::string Host;
};

std::vector<HandedName>& Handed() {
    static std::vector<HandedName> handed;
    return handed;
}

// What this process found itself (DriveKeepFound): a few, the oldest given up first.
constexpr size_t KeptLimit = 64;
std::vector<HandedName>& Kept() {
    static std::vector<HandedName> kept;
    return kept;
}

void AppendHex(std::string& out, std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    for (char c : bytes) {
        unsigned char u = static_cast<unsigned char>(c);
        out.push_back(digits[u >> 4]);
        out.push_back(digits[u & 15]);
    }
}

bool FromHex(std::string_view hex, std::string& bytes) {
    auto value = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    if (hex.empty() || hex.size() % 2 != 0) return false;
    bytes.clear();
    for (size_t i = 0; i < hex.size(); i += 2) {
        int high = value(hex[i]);
        int low = value(hex[i + 1]);
        if (high < 0 || low < 0) return false;
        bytes.push_back(static_cast<char>(high * 16 + low));
    }
    return true;
}

bool ReadNumber(std::string_view& text, unsigned long long& number) {
    size_t i = 0;
    number = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i < 20)
        number = number * 10 + static_cast<unsigned>(text[i++] - '0');
    if (i == 0 || i >= text.size() || text[i] != ' ') return false;
    text.remove_prefix(i + 1);
    return true;
}

// The names that end a record: "DOSHEX HOSTHEX;", in hexadecimal so that any byte a host name
// holds goes over. The host name is one name of its directory, never a path.
bool ReadNames(std::string_view& text, std::string& dos, std::string& host) {
    size_t space = text.find(' ');
    size_t end = text.find(';');
    if (space == std::string_view::npos || end == std::string_view::npos || space > end)
        return false;
    if (!FromHex(text.substr(0, space), dos) ||
        !FromHex(text.substr(space + 1, end - space - 1), host))
        return false;
    text.remove_prefix(end + 1);
    return host.find_first_of(std::string_view("/\0", 2)) == std::string::npos && host != "." &&
           host != ".." && dos.find('\0') == std::string::npos;
}

// One record: "DEV INO MSEC MNSEC CSEC CNSEC DOSHEX HOSTHEX;".
bool ReadHanded(std::string_view& text, HandedName& handed) {
    unsigned long long field[6];
    for (unsigned long long& number : field)
        if (!ReadNumber(text, number)) return false;
    if (!ReadNames(text, handed.Dos, handed.Host)) return false;
    handed.Device = static_cast<dev_t>(field[0]);
    handed.Inode = static_cast<ino_t>(field[1]);
    handed.Modified = {static_cast<time_t>(field[2]), static_cast<long>(field[3])};
    handed.Changed = {static_cast<time_t>(field[4]), static_cast<long>(field[5])};
    return true;
}

// A name that stands for a file of another name in a directory, whatever the directory holds
// (see DriveNoteFound): "+DEV INO DOSHEX HOSTHEX;".
struct StandingName {
    dev_t Device = 0;
    ino_t Inode = 0;
    std::string Dos;
    std::string Host;
};

std::vector<StandingName>& Standing() {
    static std::vector<StandingName> standing;
    return standing;
}

bool ReadStanding(std::string_view& text, StandingName& standing) {
    unsigned long long field[2];
    if (text.empty() || text.front() != '+') return false;
    text.remove_prefix(1);
    for (unsigned long long& number : field)
        if (!ReadNumber(text, number)) return false;
    standing.Device = static_cast<dev_t>(field[0]);
    standing.Inode = static_cast<ino_t>(field[1]);
    return ReadNames(text, standing.Dos, standing.Host);
}

// Adds a record unless the records hold it already: the paths of one command often share
// their upper levels.
void AppendRecord(std::string& records, const std::string& record) {
    for (size_t at = records.find(record); at != std::string::npos;
         at = records.find(record, at + 1))
        if (at == 0 || records[at - 1] == ';') return;
    records += record;
}

// The entry the running directory search found last. Noted for every entry a search finds,
// so it costs no more than two copies; the rest waits until a child is started.
struct FoundEntry {
    int DirectoryFd = -1;  // the search's own, open while the search goes on; -1: none
    std::string Host;
    std::string Dos;
};

FoundEntry& LastFound() {
    static FoundEntry found;
    return found;
}

void AppendHanded(std::string& records, const DirectoryNames& names, const std::string& dos,
                  const std::string& host) {
    std::string record;
    auto number = [&](unsigned long long value) {
        record += std::to_string(value);
        record.push_back(' ');
    };
    number(names.Device);
    number(names.Inode);
    number(static_cast<unsigned long long>(names.Modified.tv_sec));
    number(static_cast<unsigned long long>(names.Modified.tv_nsec));
    number(static_cast<unsigned long long>(names.Changed.tv_sec));
    number(static_cast<unsigned long long>(names.Changed.tv_nsec));
    AppendHex(record, dos);
    record.push_back(' ');
    AppendHex(record, host);
    record.push_back(';');
    AppendRecord(records, record);
}

}  // namespace

bool FindStanding(const std::string& directory, std::string_view component, std::string& name) {
    if (Standing().empty()) return false;
    struct stat info;
    if (stat(directory.c_str(), &info) != 0) return false;
    const std::string dos = UpperCaseText(component);
    for (const StandingName& standing : Standing()) {
        if (standing.Device != info.st_dev || standing.Inode != info.st_ino || standing.Dos != dos)
            continue;
        name = standing.Host;
        return true;
    }
    return false;
}

bool FindHanded(const struct stat& folder, const std::string& directory, const std::string& dos,
                std::string& name, struct stat& entry) {
    if (Handed().empty() && Kept().empty()) return false;
    for (const std::vector<HandedName>* names : {&Handed(), &Kept()}) {
        for (const HandedName& handed : *names) {
            if (handed.Device != folder.st_dev || handed.Inode != folder.st_ino ||
                !SameTime(handed.Modified, folder.st_mtim) ||
                !SameTime(handed.Changed, folder.st_ctim) || handed.Dos != dos)
                continue;
            if (lstat(JoinPath(directory, handed.Host).c_str(), &entry) != 0) return false;
            name = handed.Host;
            return true;
        }
    }
    return false;
}

void DriveKeepFound(const struct stat& directory, const std::string& dos, const std::string& host) {
    timespec now = {};
    clock_gettime(CLOCK_REALTIME, &now);
    const time_t changed = directory.st_mtim.tv_sec > directory.st_ctim.tv_sec
                               ? directory.st_mtim.tv_sec
                               : directory.st_ctim.tv_sec;
    if (now.tv_sec - changed <= SettleSeconds) return;
    std::vector<HandedName>& kept = Kept();
    if (kept.size() >= KeptLimit) kept.erase(kept.begin());
    kept.push_back(HandedName{directory.st_dev, directory.st_ino, directory.st_mtim,
                              directory.st_ctim, dos, host});
}

void DriveNamesForChild(std::string_view dos, std::string& records) {
    std::string current;
    std::vector<std::string_view> components;
    if (SplitDosPath(dos, current, components) != 0) return;
    for (std::string_view component : components) {
        if (component == ".") continue;
        if (component == "..") {
            DropLastLevel(current);
            continue;
        }
        std::string host;
        bool convertible = DriveToHost(component, host);
        struct stat info;
        if (convertible && lstat(JoinPath(current, host).c_str(), &info) == 0) {
            current = JoinPath(current, host);
            continue;
        }
        // Only names already at hand, and only those no change can have slipped past: a
        // directory changed within the same tick of its time stamp would look unchanged.
        struct stat folder;
        if (stat(current.c_str(), &folder) != 0) return;
        const DirectoryNames* names = CurrentNames(folder);
        if (names != nullptr && !names->Settled) {
            timespec now = {};
            clock_gettime(CLOCK_REALTIME, &now);
            const int fd = now.tv_sec - folder.st_mtim.tv_sec > SettleSeconds
                               ? OpenDirectory(current)
                               : -1;
            bool fresh = false;
            names = fd >= 0 ? NamesAt(fd, Reading::Again, fresh) : nullptr;
            if (fd >= 0) close(fd);
        }
        std::string dosName = UpperCaseText(component);
        std::string name;
        if (names == nullptr || !names->Settled ||
            !FindInNames(*names, convertible, host, dosName, name))
            return;
        AppendHanded(records, *names, dosName, name);
        current = JoinPath(current, name);
    }
}

void DriveNoteFound(int directoryFd, const std::string& host, const std::string& dos) {
    FoundEntry& found = LastFound();
    found.DirectoryFd = directoryFd;
    found.Host = host;
    found.Dos = dos;
}

void DriveForgetFound() { LastFound().DirectoryFd = -1; }

bool StandingWanted(std::string_view dos, std::string_view& directory) {
    const FoundEntry& found = LastFound();
    // Also a name that shows as itself: in another directory its DOS name could match a case
    // variant or an alias there, another file than the one of the source's name.
    struct stat source;
    if (found.DirectoryFd < 0 || fstat(found.DirectoryFd, &source) != 0) return false;
    size_t cut = dos.find_last_of("\\/");
    directory = cut != std::string_view::npos      ? dos.substr(0, cut + 1)
                : dos.size() >= 2 && dos[1] == ':' ? dos.substr(0, 2)
                                                   : std::string_view();
    return UpperCaseText(dos.substr(directory.size())) == found.Dos;
}

void AppendStanding(const struct stat& directory, std::string& records) {
    const FoundEntry& found = LastFound();
    struct stat source;
    if (found.DirectoryFd < 0 || fstat(found.DirectoryFd, &source) != 0) return;
    if (directory.st_dev == source.st_dev && directory.st_ino == source.st_ino) return;
    // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict, GCC bug 105329) on
    // "+" + std::string, which it inlines into an overlapping copy that never happens.
    std::string record = "+";
    record += std::to_string(directory.st_dev);
    record += ' ';
    record += std::to_string(directory.st_ino);
    record += ' ';
    AppendHex(record, found.Dos);
    record.push_back(' ');
    AppendHex(record, found.Host);
    record.push_back(';');
    AppendRecord(records, record);
}

void DriveTakeNames(std::string_view records) {
    Handed().clear();
    Standing().clear();
    HandedName handed;
    StandingName standing;
    while (!records.empty()) {
        if (records.front() == '+') {
            if (!ReadStanding(records, standing)) break;
            Standing().push_back(standing);
        } else {
            if (!ReadHanded(records, handed)) break;
            Handed().push_back(handed);
        }
    }
}
