// Drive view: host paths and the split of a DOS path.
#include "platform/posix/driveview/hostpath.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "util/strutil.h"

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

std::string JoinPath(const std::string& directory, std::string_view name) {
    std::string path = directory;
    if (path.empty() || path.back() != '/') path.push_back('/');
    path.append(name);
    return path;
}

// The path must not be empty, as erasing from index 1 would then throw. In "/a/b" the last slash
// is at 2, leaving "/a"; in "/a" it is at 0, so the cut moves to 1 and the root remains.
void DropLastLevel(std::string& path) {
    size_t slash = path.rfind('/');
    path.erase(slash == 0 || slash == std::string::npos ? 1 : slash);
}

std::string FolderOf(std::string path) {
    DropLastLevel(path);
    return path;
}

std::string CurrentDirectory() {
    std::vector<char> buffer(256);
    while (getcwd(buffer.data(), buffer.size()) == nullptr) {
        // Only ERANGE means the buffer was too small; any other error would recur at every size
        // and the loop would never end.
        if (errno != ERANGE) return std::string();
        buffer.resize(buffer.size() * 2);
    }
    return std::string(buffer.data());
}

int OpenDirectory(const std::string& path) {
    // O_DIRECTORY makes the open fail on a plain file, and O_CLOEXEC keeps the descriptor out of
    // programs started later.
    return open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

bool SameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

uint16_t SplitDosPath(std::string_view dos, std::string& start,
                      std::vector<std::string_view>& components) {
    std::string_view rest = dos;
    if (rest.size() >= 2 && rest[1] == ':') {
        char drive = UpperCaseLetter(rest[0]);
        if (drive != 'C') return 15;
        rest.remove_prefix(2);
    }
    // Host calls take C strings, which would end at the NUL and name another file.
    if (rest.find('\0') != std::string_view::npos) return 3;

    if (!rest.empty() && IsSeparator(rest.front())) {
        start.assign(1, '/');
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
        // The components are views into the text of `dos`, so they hold only as long as the caller
        // keeps it.
        components.push_back(rest.substr(0, end));
        rest.remove_prefix(end < rest.size() ? end + 1 : end);
    }
    return 0;
}
