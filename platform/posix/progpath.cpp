// The program's own path, in DOS form through the drive view.
#include "platform/progpath.h"

#include <iconv.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/posix/driveview.h"
#include "platform/posix/host.h"
#include "platform/runtime.h"

namespace {

constexpr size_t kLongestHomeDir = 67;

std::string& StartName() {
    static std::string name;
    return name;
}

std::string Resolved(const std::string& path) {
    char* full = realpath(path.c_str(), nullptr);
    if (full == nullptr) return std::string();
    std::string resolved = full;
    free(full);
    return resolved;
}

bool RunnableFile(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           access(path.c_str(), X_OK) == 0;
}

// The host path of the running program file, or empty.
std::string HostProgramFile() {
    std::vector<char> buffer(PATH_MAX);
    for (;;) {
        ssize_t got = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (got < 0) break;
        if (static_cast<size_t>(got) < buffer.size()) return std::string(buffer.data(), got);
        buffer.resize(buffer.size() * 2);
    }
    const std::string& name = StartName();
    if (name.empty()) return std::string();
    if (name.find('/') != std::string::npos) return Resolved(name);
    const char* search = getenv("PATH");
    std::string list = search != nullptr ? search : "/usr/bin:/bin";
    size_t start = 0;
    for (;;) {
        size_t end = list.find(':', start);
        std::string directory = list.substr(start, end == std::string::npos ? end : end - start);
        std::string candidate = (directory.empty() ? std::string(".") : directory) + "/" + name;
        if (RunnableFile(candidate)) return Resolved(candidate);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return std::string();
}

// The message text is kept readable here and written in code page 866.
std::string InCp866(const char* utf8) {
    std::string text = utf8;
    iconv_t converter = iconv_open("CP866", "UTF-8");
    if (converter == reinterpret_cast<iconv_t>(-1)) return text;
    std::string out(text.size(), '\0');
    char* input = text.data();
    size_t inputLeft = text.size();
    char* output = out.data();
    size_t outputLeft = out.size();
    size_t done = iconv(converter, &input, &inputLeft, &output, &outputLeft);
    iconv_close(converter);
    if (done == static_cast<size_t>(-1)) return text;
    out.resize(out.size() - outputLeft);
    return out;
}

void WriteAll(const std::string& bytes) {
    for (size_t done = 0; done < bytes.size();) {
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
    std::string host = HostProgramFile();
    if (host.empty()) return;
    std::string dos = DriveDosPath(host);
    std::string directory = dos.substr(0, dos.rfind('\\') + 1);
    if (directory.size() > kLongestHomeDir) {
        // A cut folder would be some other folder: the settings and the tools would be missed.
        WriteAll(InCp866("Error:  Путь к каталогу программы длиннее 67 символов : "));
        WriteAll(directory);
        WriteChar(7);
        WriteLineEnd();
        Halt(1);
    }
    path.Append(dos.data(), static_cast<uint16_t>(dos.size()));
}
