// The drive view: DOS paths and names over the host file system.
#include "platform/posix/driveview.h"

#include <dirent.h>
#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/dirsearch.h"

namespace {

// ---- Character sets ------------------------------------------------------------------------

// The character set of host file names: the locale's, where it names one beyond ASCII. Under
// the C locale names are taken as UTF-8, which is what modern systems write.
const std::string& HostCharset() {
    static const std::string charset = [] {
        std::string name = "UTF-8";
        locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
        if (locale != static_cast<locale_t>(nullptr)) {
            const char* codeset = nl_langinfo_l(CODESET, locale);
            if (codeset != nullptr && *codeset != '\0') name = codeset;
            freelocale(locale);
        }
        if (name == "ANSI_X3.4-1968" || name == "ASCII" || name == "US-ASCII") name = "UTF-8";
        return name;
    }();
    return charset;
}

bool HostIsUtf8() {
    static const bool utf8 = HostCharset() == "UTF-8" || HostCharset() == "utf8";
    return utf8;
}

iconv_t OpenConverter(const char* to, const char* from) { return iconv_open(to, from); }

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

iconv_t ToDosConverter() {
    static const iconv_t converter = OpenConverter("CP866", HostCharset().c_str());
    return converter;
}

iconv_t ToHostConverter() {
    static const iconv_t converter = OpenConverter(HostCharset().c_str(), "CP866");
    return converter;
}

// How many bytes the character that starts the text takes, so an unconvertible UTF-8
// character becomes one gap rather than several; a broken sequence loses only its own bytes.
size_t SkipLength(const char* text, size_t left) {
    unsigned char lead = static_cast<unsigned char>(text[0]);
    size_t length = 1;
    if (HostIsUtf8()) {
        if (lead >= 0xF0 && lead < 0xF8) {
            length = 4;
        } else if (lead >= 0xE0 && lead < 0xF0) {
            length = 3;
        } else if (lead >= 0xC0 && lead < 0xE0) {
            length = 2;
        }
    }
    size_t skip = 1;
    while (skip < length && skip < left && (static_cast<unsigned char>(text[skip]) & 0xC0) == 0x80)
        ++skip;
    return skip;
}

bool Ascii(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// Converts with iconv; every character without a counterpart becomes `gap` (when marking)
// and makes the answer false.
bool Convert(iconv_t converter, std::string_view in, std::string& out, bool markGaps,
             bool utf8Input) {
    out.clear();
    if (Ascii(in)) {
        out.assign(in);
        return true;
    }
    if (converter == kNoConverter) {
        for (char c : in) {
            if (static_cast<unsigned char>(c) < 0x80) {
                out.push_back(c);
            } else if (markGaps) {
                out.push_back('\0');
            }
        }
        return false;
    }
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
    bool whole = true;
    std::string buffer(in.size() * 4 + 16, '\0');
    char* input = const_cast<char*>(in.data());
    size_t inputLeft = in.size();
    while (inputLeft > 0) {
        char* output = buffer.data();
        size_t outputLeft = buffer.size();
        size_t done = iconv(converter, &input, &inputLeft, &output, &outputLeft);
        out.append(buffer.data(), buffer.size() - outputLeft);
        if (done != static_cast<size_t>(-1)) break;
        if (errno == E2BIG) continue;
        whole = false;
        if (markGaps) out.push_back('\0');
        size_t skip = utf8Input ? SkipLength(input, inputLeft) : 1;
        input += skip;
        inputLeft -= skip;
        iconv(converter, nullptr, nullptr, nullptr, nullptr);
    }
    return whole;
}

// ---- DOS names -----------------------------------------------------------------------------

char UpperAz(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

std::string UpperAz(std::string_view text) {
    std::string upper(text);
    for (char& c : upper) c = UpperAz(c);
    return upper;
}

bool ValidDosChar(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u >= 0x80) return true;
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return c != '\0' && std::strchr("!#$%&'()-@^_`{}~", c) != nullptr;
}

bool ValidPart(std::string_view part, size_t longest) {
    if (part.empty() || part.size() > longest) return false;
    return std::all_of(part.begin(), part.end(), ValidDosChar);
}

// Whether an upper-cased code page 866 name is a valid 8.3 name.
bool Valid83(std::string_view name) {
    size_t dot = name.find('.');
    if (dot == std::string_view::npos) return ValidPart(name, 8);
    return ValidPart(name.substr(0, dot), 8) && ValidPart(name.substr(dot + 1), 3);
}

struct NameForm {
    std::string Dos;  // code page 866, a-z upper-cased, NUL where a character has no counterpart
    bool Is83 = false;
};

NameForm FormOf(std::string_view host) {
    NameForm form;
    DriveToDos(host, form.Dos);
    for (char& c : form.Dos) c = UpperAz(c);
    form.Is83 = Valid83(form.Dos);
    return form;
}

std::string ValidPrefix(std::string_view text, size_t longest) {
    std::string kept;
    for (char c : text) {
        if (kept.size() == longest) break;
        if (ValidDosChar(c)) kept.push_back(c);
    }
    return kept;
}

// The parts of an alias before its number: up to 6 valid characters of the base and up to 3
// of the last extension. Leading dots do not start an extension.
struct AliasStem {
    std::string Base;
    std::string Extension;
};

AliasStem StemOf(std::string_view dos) {
    size_t start = dos.find_first_not_of('.');
    std::string_view rest =
        start == std::string_view::npos ? std::string_view() : dos.substr(start);
    size_t dot = rest.rfind('.');
    AliasStem stem;
    if (dot == std::string_view::npos) {
        stem.Base = ValidPrefix(rest, 6);
    } else {
        stem.Base = ValidPrefix(rest.substr(0, dot), 6);
        stem.Extension = ValidPrefix(rest.substr(dot + 1), 3);
    }
    return stem;
}

// BASE~N.EXT, the base shortened so the whole stays within 8 characters for large numbers.
std::string AliasText(const AliasStem& stem, unsigned number) {
    std::string digits = std::to_string(number);
    size_t keep = std::min(stem.Base.size(), digits.size() + 1 < 8 ? 7 - digits.size() : 0);
    std::string alias = stem.Base.substr(0, keep) + "~" + digits;
    if (!stem.Extension.empty()) alias += "." + stem.Extension;
    return alias;
}

struct Named {
    std::string Host;
    AliasStem Stem;
};

// Numbers the aliases of names given in byte order: among the names that share an alias stem,
// the k-th takes the k-th number that no real 8.3 name holds. An alias given before (which a
// shortened base can repeat from number 10 on) counts as taken too, so no two entries share a
// DOS name. `give` answers false to stop early.
template <typename Give>
void NumberAliases(const std::vector<Named>& sorted, std::unordered_set<std::string>& taken,
                   Give give) {
    std::unordered_map<std::string, unsigned> nextNumber;
    for (const Named& named : sorted) {
        unsigned& number = nextNumber[named.Stem.Base + "." + named.Stem.Extension];
        std::string alias;
        do {
            alias = AliasText(named.Stem, ++number);
        } while (taken.count(alias) != 0);
        taken.insert(alias);
        if (!give(named.Host, alias)) return;
    }
}

// ---- Per-directory names -------------------------------------------------------------------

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

constexpr size_t kCachedDirectories = 16;
constexpr time_t kSettleSeconds = 2;

std::vector<std::unique_ptr<DirectoryNames>>& Cache() {
    static std::vector<std::unique_ptr<DirectoryNames>> cache;
    return cache;
}

bool SameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Reads the names of the directory open as `fd` and numbers the aliases: among the host names
// that share an alias stem, in byte order, the k-th takes the k-th number that no real 8.3
// name (nor an alias given before it) already holds.
bool Build(int fd, const struct stat& info, DirectoryNames& names) {
    int own = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (own < 0) return false;
    DIR* directory = fdopendir(own);
    if (directory == nullptr) {
        int error = errno;
        close(own);
        errno = error;
        return false;
    }
    std::vector<std::string> all;
    while (dirent* entry = readdir(directory)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        all.emplace_back(entry->d_name);
    }
    closedir(directory);
    std::sort(all.begin(), all.end());

    names.Device = info.st_dev;
    names.Inode = info.st_ino;
    names.Modified = info.st_mtim;
    names.Changed = info.st_ctim;
    timespec now = {};
    clock_gettime(CLOCK_REALTIME, &now);
    names.Settled = now.tv_sec - info.st_mtim.tv_sec > kSettleSeconds;
    names.AliasOf.clear();
    names.ByDos.clear();
    names.ByFolded.clear();

    std::unordered_set<std::string> taken;
    std::vector<Named> needAlias;
    for (const std::string& host : all) {
        names.ByFolded.emplace(UpperAz(host), host);
        NameForm form = FormOf(host);
        // Of several case variants of one 8.3 name, the first in byte order (the one a path
        // finds) shows as it; the others would be out of reach under it, so they get aliases.
        if (form.Is83 && taken.count(form.Dos) == 0) {
            names.ByDos.emplace(form.Dos, host);
            taken.insert(form.Dos);
        } else {
            needAlias.push_back(Named{host, StemOf(form.Dos)});
        }
    }
    NumberAliases(needAlias, taken, [&](const std::string& host, const std::string& alias) {
        names.ByDos.emplace(alias, host);
        names.AliasOf.emplace(host, alias);
        return true;
    });
    return true;
}

// The names of the directory open as `fd`; `fresh` tells whether they were read just now.
// Null (errno set) when the directory cannot be read.
enum class Reading : uint8_t { CachedOnly, WhenStale, Again };

DirectoryNames* NamesAt(int fd, Reading reading, bool& fresh) {
    fresh = false;
    struct stat info;
    if (fstat(fd, &info) != 0) return nullptr;
    auto& cache = Cache();
    DirectoryNames* names = nullptr;
    for (auto& cached : cache) {
        if (cached->Device == info.st_dev && cached->Inode == info.st_ino) {
            names = cached.get();
            break;
        }
    }
    bool current = names != nullptr && SameTime(names->Modified, info.st_mtim) &&
                   SameTime(names->Changed, info.st_ctim);
    if (reading == Reading::CachedOnly) return current ? names : nullptr;
    if (current && reading == Reading::WhenStale) return names;
    if (names == nullptr) {
        if (cache.size() >= kCachedDirectories) cache.erase(cache.begin());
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

int OpenDirectory(const std::string& path) {
    return open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// ---- Paths ---------------------------------------------------------------------------------

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

std::string Join(const std::string& directory, std::string_view name) {
    std::string path = directory;
    if (path.empty() || path.back() != '/') path.push_back('/');
    path.append(name);
    return path;
}

void DropLast(std::string& path) {
    size_t slash = path.rfind('/');
    path.erase(slash == 0 || slash == std::string::npos ? 1 : slash);
}

std::string CurrentDirectory() {
    std::vector<char> buffer(256);
    while (getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) return std::string();
        buffer.resize(buffer.size() * 2);
    }
    return std::string(buffer.data());
}

// What an alias says of the names it can stand for: the part before its number and its
// extension.
struct AliasTarget {
    bool Valid = false;
    std::string Prefix;
    std::string Extension;
};

AliasTarget ParseAlias(const std::string& dos) {
    AliasTarget target;
    size_t dot = dos.find('.');
    std::string base = dos.substr(0, dot);
    std::string extension = dot == std::string::npos ? std::string() : dos.substr(dot + 1);
    size_t tilde = base.rfind('~');
    if (base.size() > 8 || extension.size() > 3 || extension.find('.') != std::string::npos ||
        tilde == std::string::npos || tilde + 1 == base.size())
        return target;
    for (size_t i = tilde + 1; i < base.size(); ++i)
        if (base[i] < '0' || base[i] > '9') return target;
    target.Valid = true;
    target.Prefix = base.substr(0, tilde);
    target.Extension = extension;
    return target;
}

// Only stems with the alias's extension and first character can give it (or collide with
// the aliases that can): every other name of the directory may be left out of the numbering.
// An alias that starts with "~" has lost its whole base to a long number, so any base may
// give it.
bool MayGive(const AliasStem& stem, const AliasTarget& target) {
    if (stem.Extension != target.Extension) return false;
    if (target.Prefix.empty()) return true;
    return !stem.Base.empty() && stem.Base[0] == target.Prefix[0];
}

// An upper-case ASCII 8.3 name: it shows as itself, and it comes first in byte order among its
// case variants, so it never takes part in the numbering of aliases except as a name taken.
bool Plain(std::string_view name) {
    for (char c : name)
        if (static_cast<unsigned char>(c) >= 0x80 || (c >= 'a' && c <= 'z')) return false;
    return Valid83(name);
}

// Whether a plain name could matter to numbering towards the alias `dos`, as a name taken or
// as the first of some case variants: as with MayGive, the same extension, and the same first
// character unless either has lost its base to a long number.
bool MayCollide(std::string_view plain, std::string_view dos) {
    auto extension = [](std::string_view name) {
        size_t dot = name.find('.');
        return dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
    };
    if (extension(plain) != extension(dos)) return false;
    return dos[0] == '~' || plain[0] == '~' || plain[0] == dos[0];
}

bool FoldedEqual(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (UpperAz(a[i]) != UpperAz(b[i])) return false;
    return true;
}

// One pass over a directory for one component, for a directory whose names are not at hand:
// cheaper than reading them all, which matters to a short-lived caller such as kelvoran-cmd.
// Upper-case 8.3 names, the usual kind, cost a comparison or two each; only the names that
// could share the alias's stem are looked at closely.
uint16_t ScanFor(const std::string& directory, bool convertible, const std::string& host,
                 const std::string& dos, std::string& name) {
    DIR* stream = opendir(directory.c_str());
    if (stream == nullptr) return errno == ENOENT ? 3 : DriveStatus(errno);
    AliasTarget target = ParseAlias(dos);
    std::string variant;
    std::string dosMatch;
    std::vector<Named> group;
    std::unordered_map<std::string, std::vector<Named>> caseVariants;  // by their 8.3 name
    std::unordered_set<std::string> taken;
    std::string plainNames;  // plain names that may collide, each ended by a NUL
    while (dirent* entry = readdir(stream)) {
        std::string_view entryName = entry->d_name;
        if (entryName == "." || entryName == "..") continue;
        if (convertible && FoldedEqual(entryName, host)) {
            if (variant.empty() || entryName < variant) variant = entryName;
            continue;
        }
        if (!variant.empty()) continue;
        if (Plain(entryName)) {
            if (entryName == dos) dosMatch = entryName;
            if (target.Valid && MayCollide(entryName, dos)) {
                plainNames.append(entryName);
                plainNames.push_back('\0');
            }
            continue;
        }
        NameForm form = FormOf(entryName);
        if (form.Is83) {
            if (form.Dos == dos && (dosMatch.empty() || entryName < dosMatch)) dosMatch = entryName;
            if (target.Valid && form.Dos.find('~') != std::string::npos) taken.insert(form.Dos);
            if (target.Valid) {
                AliasStem stem = StemOf(form.Dos);
                if (MayGive(stem, target))
                    caseVariants[form.Dos].push_back(Named{std::string(entryName), stem});
            }
            continue;
        }
        if (!target.Valid) continue;
        AliasStem stem = StemOf(form.Dos);
        if (MayGive(stem, target)) group.push_back(Named{std::string(entryName), stem});
    }
    closedir(stream);
    if (!variant.empty()) {
        name = variant;
        return 0;
    }
    if (!dosMatch.empty()) {
        name = dosMatch;
        return 0;
    }
    if (group.empty() && caseVariants.empty()) return 2;
    std::unordered_set<std::string> plain;
    for (size_t at = 0; at < plainNames.size();) {
        size_t end = plainNames.find('\0', at);
        plain.insert(plainNames.substr(at, end - at));
        at = end + 1;
    }
    for (const std::string& plainName : plain)
        if (plainName.find('~') != std::string::npos) taken.insert(plainName);
    auto byBytes = [](const Named& a, const Named& b) { return a.Host < b.Host; };
    // Every case variant of an 8.3 name but the first in byte order goes by an alias; the
    // upper-case variant, where there is one, is the first.
    for (auto& [dosName, variants] : caseVariants) {
        std::sort(variants.begin(), variants.end(), byBytes);
        size_t first = plain.count(dosName) != 0 ? 0 : 1;
        group.insert(group.end(), variants.begin() + first, variants.end());
    }
    std::sort(group.begin(), group.end(), byBytes);
    bool found = false;
    NumberAliases(group, taken, [&](const std::string& entryHost, const std::string& alias) {
        if (alias != dos) return true;
        name = entryHost;
        found = true;
        return false;
    });
    return found ? 0 : 2;
}

// The entry a directory's names give for a DOS component that is not an exact host name:
// the first case variant in byte order, then the entry with that DOS name.
bool FindInNames(const DirectoryNames& names, bool convertible, const std::string& host,
                 const std::string& dos, std::string& name) {
    auto match = convertible ? names.ByFolded.find(UpperAz(host)) : names.ByFolded.end();
    if (match != names.ByFolded.end()) {
        name = match->second;
        return true;
    }
    auto alias = names.ByDos.find(dos);
    if (alias == names.ByDos.end()) return false;
    name = alias->second;
    return true;
}

// ---- Names handed to a child ---------------------------------------------------------------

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

// The host name the component `dos` of the directory `directory` stands for, if any.
bool FindStanding(const std::string& directory, std::string_view component, std::string& name) {
    if (Standing().empty()) return false;
    struct stat info;
    if (stat(directory.c_str(), &info) != 0) return false;
    const std::string dos = UpperAz(component);
    for (const StandingName& standing : Standing()) {
        if (standing.Device != info.st_dev || standing.Inode != info.st_ino || standing.Dos != dos)
            continue;
        name = standing.Host;
        return true;
    }
    return false;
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

// The entry handed over for the component `dos` of the directory open as `fd`, while the
// directory is as it was when it was found and the entry is still there.
bool FindHanded(int fd, const std::string& directory, const std::string& dos, std::string& name) {
    if (Handed().empty()) return false;
    struct stat info;
    if (fstat(fd, &info) != 0) return false;
    for (const HandedName& handed : Handed()) {
        if (handed.Device != info.st_dev || handed.Inode != info.st_ino ||
            !SameTime(handed.Modified, info.st_mtim) || !SameTime(handed.Changed, info.st_ctim) ||
            handed.Dos != dos)
            continue;
        struct stat entry;
        if (lstat(Join(directory, handed.Host).c_str(), &entry) != 0) return false;
        name = handed.Host;
        return true;
    }
    return false;
}

// Finds the entry of the host directory `directory` that the DOS component names: the exact
// name, then the first case variant in byte order, then the entry with that DOS name.
uint16_t MatchComponent(const std::string& directory, std::string_view component,
                        std::string& name) {
    std::string host;
    bool convertible = DriveToHost(component, host);
    if (convertible) {
        struct stat info;
        if (lstat(Join(directory, host).c_str(), &info) == 0) {
            name = host;
            return 0;
        }
        if (errno != ENOENT) return DriveStatus(errno);
    }
    std::string dos = UpperAz(component);
    int fd = OpenDirectory(directory);
    if (fd < 0) return errno == ENOENT ? 3 : DriveStatus(errno);
    if (FindHanded(fd, directory, dos, name)) {
        close(fd);
        return 0;
    }
    bool fresh = false;
    const DirectoryNames* names = NamesAt(fd, Reading::CachedOnly, fresh);
    close(fd);
    if (names != nullptr) {
        if (FindInNames(*names, convertible, host, dos, name)) return 0;
        if (names->Settled) return 2;
    }
    return ScanFor(directory, convertible, host, dos, name);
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
                auto first = names.ByFolded.find(UpperAz(name));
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

bool DriveToHost(std::string_view dos, std::string& host) {
    static const bool identity = HostCharset() == "CP866" || HostCharset() == "IBM866";
    if (identity) {
        host.assign(dos);
        return true;
    }
    return Convert(ToHostConverter(), dos, host, false, false);
}

bool DriveToDos(std::string_view host, std::string& dos) {
    static const bool identity = HostCharset() == "CP866" || HostCharset() == "IBM866";
    if (identity) {
        dos.assign(host);
        return true;
    }
    return Convert(ToDosConverter(), host, dos, true, HostIsUtf8());
}

uint16_t DriveStatus(int error) {
    switch (error) {
        case 0:
            return 0;
        case ENOENT:
            return 2;
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP:
            return 3;
        case EMFILE:
        case ENFILE:
            return 4;
        case EBADF:
            return 6;
        case ENOMEM:
            return 8;
        case ENOEXEC:
            return 11;
        case EXDEV:
            return 17;
        case ENOSPC:
        case EDQUOT:
            return 39;
        case EIO:
            return 31;
        default:
            return 5;  // EACCES, EPERM, EROFS, EISDIR, EEXIST, ETXTBSY and the rest
    }
}

namespace {

// A DOS path's starting host directory and its components.
uint16_t SplitPath(std::string_view dos, std::string& start,
                   std::vector<std::string_view>& components) {
    std::string_view rest = dos;
    if (rest.size() >= 2 && rest[1] == ':') {
        char drive = UpperAz(rest[0]);
        if (drive != 'C') return 15;
        rest.remove_prefix(2);
    }
    if (rest.find('\0') != std::string_view::npos) return 3;

    if (!rest.empty() && IsSeparator(rest.front())) {
        start = "/";
        rest.remove_prefix(1);
    } else {
        start = CurrentDirectory();
        if (start.empty()) return 3;
    }
    if (!rest.empty() && IsSeparator(rest.back())) rest.remove_suffix(1);

    components.clear();
    while (!rest.empty()) {
        size_t end = 0;
        while (end < rest.size() && !IsSeparator(rest[end])) ++end;
        if (end == 0) return 3;  // two separators in a row
        components.push_back(rest.substr(0, end));
        rest.remove_prefix(end < rest.size() ? end + 1 : end);
    }
    return 0;
}

}  // namespace

uint16_t DriveResolve(std::string_view dos, DriveLookup lookup, DriveTarget& target) {
    target = DriveTarget();
    std::string current;
    std::vector<std::string_view> components;
    uint16_t split = SplitPath(dos, current, components);
    if (split != 0) return split;

    bool missing = false;
    for (size_t i = 0; i < components.size(); ++i) {
        std::string_view component = components[i];
        bool last = i + 1 == components.size();
        if (component == ".") continue;
        if (component == "..") {
            DropLast(current);
            continue;
        }
        std::string name;
        // A name handed over as standing for another is that one, there or (yet) missing.
        const bool standing = !missing && FindStanding(current, component, name);
        struct stat info;
        uint16_t status = missing    ? 2
                          : standing ? (lstat(Join(current, name).c_str(), &info) == 0 ? 0 : 2)
                                     : MatchComponent(current, component, name);
        if (status == 0) {
            current = Join(current, name);
            if (!last && (stat(current.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))) {
                if (lookup != DriveLookup::Lenient) return 3;
                missing = true;
            }
            continue;
        }
        if (status != 2) return status;
        bool mayMiss = lookup == DriveLookup::Lenient || (last && lookup == DriveLookup::Creating);
        if (!mayMiss) return last ? 2 : 3;
        if (!standing && !DriveToHost(component, name)) return 3;
        current = Join(current, name);
        missing = true;
    }

    target.Host = current;
    struct stat info;
    if (!missing && lstat(current.c_str(), &info) == 0) {
        target.Exists = true;
        target.InfoValid = stat(current.c_str(), &target.Info) == 0;
    }
    return 0;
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
        directory = Join(directory, name);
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
    if (info != nullptr && (info->st_mode & 0222) == 0) attributes |= AttrReadOnly;
    if (!hostName.empty() && hostName.front() == '.' && hostName != "." && hostName != "..")
        attributes |= AttrHidden;
    return attributes;
}

bool DriveIsDosPath(std::string_view text) {
    if (text.size() >= 2 && text[1] == ':') {
        char drive = UpperAz(text[0]);
        if (drive >= 'A' && drive <= 'Z') return true;
    }
    return text.find('\\') != std::string_view::npos;
}

void DriveNamesForChild(std::string_view dos, std::string& records) {
    std::string current;
    std::vector<std::string_view> components;
    if (SplitPath(dos, current, components) != 0) return;
    for (std::string_view component : components) {
        if (component == ".") continue;
        if (component == "..") {
            DropLast(current);
            continue;
        }
        std::string host;
        bool convertible = DriveToHost(component, host);
        struct stat info;
        if (convertible && lstat(Join(current, host).c_str(), &info) == 0) {
            current = Join(current, host);
            continue;
        }
        // Only names already at hand, and only those no change can have slipped past: a
        // directory changed within the same tick of its time stamp would look unchanged.
        int fd = OpenDirectory(current);
        if (fd < 0) return;
        bool fresh = false;
        const DirectoryNames* names = NamesAt(fd, Reading::CachedOnly, fresh);
        if (names != nullptr && !names->Settled) {
            timespec now = {};
            clock_gettime(CLOCK_REALTIME, &now);
            names = now.tv_sec - names->Modified.tv_sec > kSettleSeconds
                        ? NamesAt(fd, Reading::Again, fresh)
                        : nullptr;
        }
        close(fd);
        std::string dosName = UpperAz(component);
        std::string name;
        if (names == nullptr || !names->Settled ||
            !FindInNames(*names, convertible, host, dosName, name))
            return;
        AppendHanded(records, *names, dosName, name);
        current = Join(current, name);
    }
}

void DriveNoteFound(int directoryFd, const std::string& host, const std::string& dos) {
    FoundEntry& found = LastFound();
    found.DirectoryFd = directoryFd;
    found.Host = host;
    found.Dos = dos;
}

void DriveForgetFound() { LastFound().DirectoryFd = -1; }

void DriveStandsForChild(std::string_view dos, std::string& records) {
    const FoundEntry& found = LastFound();
    // A name that shows as itself needs nothing: its DOS name makes the same file.
    struct stat source;
    if (found.DirectoryFd < 0 || FormOf(found.Host).Dos == found.Dos ||
        fstat(found.DirectoryFd, &source) != 0)
        return;
    size_t cut = dos.find_last_of("\\/");
    std::string_view directory = cut != std::string_view::npos      ? dos.substr(0, cut + 1)
                                 : dos.size() >= 2 && dos[1] == ':' ? dos.substr(0, 2)
                                                                    : std::string_view();
    if (UpperAz(dos.substr(directory.size())) != found.Dos) return;
    DriveTarget target;
    if (DriveResolve(directory, DriveLookup::Existing, target) != 0 || !target.InfoValid ||
        !S_ISDIR(target.Info.st_mode))
        return;
    if (target.Info.st_dev == source.st_dev && target.Info.st_ino == source.st_ino) return;
    std::string record =
        "+" + std::to_string(target.Info.st_dev) + " " + std::to_string(target.Info.st_ino) + " ";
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

void DriveForgetNames() { Cache().clear(); }
