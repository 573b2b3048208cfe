// The program's own path, in DOS form through the drive view.
#include "platform/progpath.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/posix/driveview/charset.h"
#include "platform/posix/driveview/driveview.h"
#include "platform/posix/driveview/pathsearch.h"
#include "platform/posix/host.h"
#include "platform/runtime.h"

namespace {

constexpr size_t LongestHomeDir = 67;

// Kept inside a function so that the string is built at first use, whatever the order in which
// static objects are set up.
std::string& StartName() {
    static std::string name;
    return name;
}

// realpath allocates its result, so it is copied and then freed; a path that does not resolve
// gives an empty string.
std::string Resolved(const std::string& path) {
    char* full = realpath(path.c_str(), nullptr);
    if (full == nullptr) return std::string();
    std::string resolved = full;
    free(full);
    return resolved;
}

// Directories can pass the X_OK test as well, where it means permission to search them, hence the
// check for a regular file.
bool RunnableFile(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::string PosixProgramFile() {
    std::vector<char> buffer(PATH_MAX);
    for (;;) {
        ssize_t got = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (got < 0) break;
        // readlink cuts a long target without an error and adds no terminator, so a completely
        // filled buffer may hold a cut path and is read again at twice the size.
        if (static_cast<size_t>(got) < buffer.size()) return std::string(buffer.data(), got);
        buffer.resize(buffer.size() * 2);
    }
    const std::string& name = StartName();
    if (name.empty()) return std::string();
    // As in a shell, a name with a slash is a path already; only a bare name is searched for.
    if (name.find('/') != std::string::npos) return Resolved(name);
    const std::string found = SearchPath(name, "/usr/bin:/bin", RunnableFile);
    return found.empty() ? std::string() : Resolved(found);
}

namespace {

// The message text is kept readable here and written in code page 866.
std::string InCp866(const char* utf8) {
    static const CharsetConverter converter("CP866", "UTF-8");
    std::string out;
    return converter.Convert(utf8, out) ? out : std::string(utf8);
}

void WriteAll(const std::string& bytes) {
    for (size_t done = 0; done < bytes.size();) {
        // The count must fit 16 bits, so long text goes out in pieces: 40000 bytes become 16384,
        // 16384 and 7232.
        uint16_t part = static_cast<uint16_t>(std::min<size_t>(bytes.size() - done, 0x4000));
        WriteBytes(bytes.data() + done, part);
        done += part;
    }
}

}  // namespace

void PosixRememberArguments(int argc, char** argv) {
    StartName() = argc > 0 && argv[0] != nullptr ? argv[0] : "";
}

void GetProgramPath(BoundedString<255>& path) {
    path.Clear();
    std::string host = PosixProgramFile();
    if (host.empty()) return;
    std::string dos = DriveDosPath(host);
    // The trailing backslash stays and counts towards the limit: "C:\BIN\A.EXE" gives "C:\BIN\", 7
    // characters. Without any backslash, npos + 1 wraps to 0 and the folder is empty.
    std::string directory = dos.substr(0, dos.rfind('\\') + 1);
    if (directory.size() > LongestHomeDir) {
        // A cut folder would be some other folder: the settings and the tools would be missed.
        WriteAll(InCp866("Error:  Путь к каталогу программы длиннее 67 символов : "));
        WriteAll(directory);
        WriteChar(7);
        WriteLineEnd();
        Halt(1);
    }
    path.Append(dos.data(), static_cast<uint16_t>(dos.size()));
}
