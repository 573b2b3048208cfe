// Directory search: streams the host directory through the drive view.
#include "platform/dirsearch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <string_view>

#include "platform/posix/driveview/charset.h"
#include "platform/posix/driveview/dirnames.h"
#include "platform/posix/driveview/drivestatus.h"
#include "platform/posix/driveview/driveview.h"
#include "platform/posix/driveview/handednames.h"
#include "util/strutil.h"

namespace {

constexpr size_t PatternBytes = 80;

// What a search keeps between its calls, inside DirSearch::State.
struct SearchState {
    DIR* Directory;
    uint8_t Mask;
    uint8_t Literal;  // the pattern has no wildcard: it names one entry
    uint8_t AtRoot;   // the root of C: has no "." and ".." entries
    uint8_t PatternLength;
    char Fcb[11];  // the pattern as an 8.3 name padded with blanks, "*" spread to "?"
    char Pattern[PatternBytes];
};
static_assert(sizeof(SearchState) <= sizeof(DirSearch::State), "the search state must fit");
static_assert(alignof(SearchState) <= 8, "the search state must fit");

// State is raw bytes, so fields go in and out by memcpy. Load gives a copy, and a change to it
// reaches later calls only through Store.
SearchState Load(const DirSearch& search) {
    SearchState state;
    std::memcpy(&state, search.State, sizeof state);
    return state;
}

void Store(DirSearch& search, const SearchState& state) {
    std::memcpy(search.State, &state, sizeof state);
}

// Streams that searches hold open, so a state that no longer owns one is never used.
std::set<DIR*>& OpenStreams() {
    static std::set<DIR*> streams;
    return streams;
}

// A pointer the registry does not hold is dropped without closedir, so a stale copy cannot close
// its stream twice. Only the caller's copy is cleared here; Store must follow.
void CloseStream(SearchState& state) {
    if (state.Directory != nullptr && OpenStreams().erase(state.Directory) != 0)
        closedir(state.Directory);
    state.Directory = nullptr;
}

// Fills fcb[position, end) from the name part that starts at `i`, "*" as "?" to the end of
// the part; gives the index just past the part.
size_t FillFcbPart(std::string_view name, size_t i, char* fcb, size_t position, size_t end) {
    for (; i < name.size() && name[i] != '.'; ++i) {
        // A full field still reads on to the dot, or the extension would be missed: LONGERNAME.TXT
        // gives LONGERNA and TXT.
        if (position >= end) continue;
        if (name[i] == '*') {
            while (position < end) fcb[position++] = '?';
        } else {
            fcb[position++] = UpperCaseLetter(name[i]);
        }
    }
    return i;
}

// The blank-padded 11-character form of a name, as DOS compares names with patterns.
void ToFcb(std::string_view name, char fcb[11]) {
    std::memset(fcb, ' ', 11);
    // Split at the dot, these two would come out all blank. Copied whole, they still match the
    // eleven "?" of "*.*".
    if (name == "." || name == "..") {
        std::memcpy(fcb, name.data(), name.size());
        return;
    }
    size_t i = FillFcbPart(name, 0, fcb, 0, 8);
    if (i < name.size()) ++i;  // the dot
    FillFcbPart(name, i, fcb, 8, 11);
}

bool Matches(const SearchState& state, const std::string& dosName, const std::string& hostName) {
    // A literal is compared at full length, since the 8.3 form would cut a long one short.
    if (state.Literal) {
        std::string_view pattern(state.Pattern, state.PatternLength);
        if (dosName.size() == pattern.size() &&
            std::equal(dosName.begin(), dosName.end(), pattern.begin(),
                       [](char a, char b) { return a == UpperCaseLetter(b); }))
            return true;
        // The host name counts as well as the DOS name: longername.TXT finds LongerName.txt, whose
        // DOS name is LONGER~1.TXT. A host name with a character that has no DOS counterpart
        // cannot match this way.
        std::string dos;
        if (!DriveToDos(hostName, dos) || dos.size() != pattern.size()) return false;
        return std::equal(dos.begin(), dos.end(), pattern.begin(),
                          [](char a, char b) { return UpperCaseLetter(a) == UpperCaseLetter(b); });
    }
    char fcb[11];
    ToFcb(dosName, fcb);
    for (int i = 0; i < 11; ++i)
        if (state.Fcb[i] != '?' && state.Fcb[i] != fcb[i]) return false;
    return true;
}

// Both entry points end here. Entries that fail the pattern or the mask are passed over until one
// fits (0) or the directory ends (18).
uint16_t Next(DirSearch& search) {
    SearchState state = Load(search);
    if (state.Directory == nullptr || OpenStreams().count(state.Directory) == 0) return 18;
    int fd = dirfd(state.Directory);
    for (;;) {
        errno = 0;
        dirent* entry = readdir(state.Directory);
        if (entry == nullptr) {
            // The noted entry holds this stream's descriptor, whose number the system may reuse
            // after the close, so it must be forgotten with it. The stored null keeps later calls
            // at 18.
            DriveForgetFound();
            CloseStream(state);
            Store(search, state);
            return 18;
        }
        std::string hostName = entry->d_name;
        bool dots = hostName == "." || hostName == "..";
        if (dots && state.AtRoot) continue;
        std::string dosName = DriveDosNameAt(fd, hostName);
        if (!Matches(state, dosName, hostName)) continue;
        struct stat info;
        uint8_t attributes;
        // Links are followed first, so a link to a directory gets the directory's attributes.
        if (fstatat(fd, entry->d_name, &info, 0) == 0) {
            attributes = DriveAttributes(&info, hostName);
        } else if (fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
            attributes = DriveAttributes(nullptr, hostName);  // a dangling link
        } else {
            continue;  // gone since it was listed
        }
        uint8_t special = AttrHidden | AttrSystem | AttrDirectory;
        // Only these three bits can exclude an entry, and only when the mask lacks them. Archive
        // and read-only never do, so a read-only file shows under any mask.
        if ((attributes & special & ~state.Mask) != 0) continue;
        search.Name.Clear();
        search.Name.Append(dosName.data(), static_cast<uint16_t>(dosName.size()));
        DriveNoteFound(fd, hostName, dosName);
        return 0;
    }
}

}  // namespace

uint16_t FindFirst(const BoundedString<79>& pattern, uint8_t attributes, DirSearch& search) {
    // A search used again may still own a stream from an unfinished run; it is closed before
    // anything can fail, so an error return leaves no old search to continue.
    SearchState state = Load(search);
    CloseStream(state);
    Store(search, state);
    search.Name.Clear();
    DriveForgetFound();

    std::string_view text(pattern.Data(), pattern.Length());
    size_t cut = text.find_last_of("\\/");
    std::string_view directory;
    std::string_view name = text;
    if (cut != std::string_view::npos) {
        directory = text.substr(0, cut + 1);
        name = text.substr(cut + 1);
    } else if (text.size() >= 2 && text[1] == ':') {
        directory = text.substr(0, 2);
        name = text.substr(2);
    }
    DriveTarget target;
    uint16_t status = DriveResolve(directory, DriveLookup::Existing, target);
    // Resolving reports 2 when just the last component is missing, but here that component is a
    // directory, so the answer is 3.
    if (status == 2) status = 3;
    if (status != 0) return status;
    if (!target.InfoValid || !S_ISDIR(target.Info.st_mode)) return 3;
    // Tested after the directory, so a bad path gives 3 even with an empty name. The limit also
    // keeps the copy below within Pattern.
    if (name.empty() || name.size() >= PatternBytes) return 18;

    DIR* stream = opendir(target.Host.c_str());
    if (stream == nullptr) return errno == ENOENT ? 3 : DriveStatus(errno);
    OpenStreams().insert(stream);
    state.Directory = stream;
    state.Mask = attributes;
    state.Literal = name.find_first_of("*?") == std::string_view::npos;
    state.AtRoot = target.Host == "/";
    state.PatternLength = static_cast<uint8_t>(name.size());
    std::memcpy(state.Pattern, name.data(), name.size());
    ToFcb(name, state.Fcb);
    // Next loads its own copy, so the state must be stored before the call.
    Store(search, state);
    return Next(search);
}

uint16_t FindNext(DirSearch& search) { return Next(search); }
