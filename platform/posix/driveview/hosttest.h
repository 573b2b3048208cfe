// Helper of the unit tests of the drive view, the POSIX host's services and kelvoran-cmd: the
// harness's scratch folder seen from the drive view, a path resolved as the tests compare it,
// bytes in the hexadecimal form of handed names, and a program run with its output caught.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "harness/tempfolder.h"
#include "platform/posix/driveview/driveview.h"
#include "util/boundedstring.h"

extern char** environ;

using harness::TempFolder;

// The scratch folder (or a path in it) as DOS text from the root of C:, with "\" separators.
inline std::string DosOf(const TempFolder& folder, const std::string& relative = "") {
    std::string text = "C:" + folder.Path() + (relative.empty() ? "" : "/" + relative);
    for (char& c : text)
        if (c == '/') c = '\\';
    return text;
}

// Dates a folder's last change a minute back, as for one left alone since it was filled.
inline bool BackDate(const TempFolder& folder, const std::string& relative = "") {
    timespec now = {};
    clock_gettime(CLOCK_REALTIME, &now);
    const timespec past[2] = {{now.tv_sec - 60, 0}, {now.tv_sec - 60, 0}};
    const std::string path = relative.empty() ? folder.Path() : folder.Join(relative);
    return utimensat(AT_FDCWD, path.c_str(), past, 0) == 0;
}

// The host file a DOS path leads to, or the status when there is none.
inline std::string Resolve(const std::string& dos, DriveLookup lookup = DriveLookup::Existing) {
    DriveTarget target;
    uint16_t status = DriveResolve(dos, lookup, target);
    if (status != 0) return "status " + std::to_string(status);
    return target.Host;
}

// The bytes in the hexadecimal form of the records handed to kelvoran-cmd.
inline std::string Hex(const std::string& bytes) {
    std::string hex;
    char digits[3];
    for (unsigned char c : bytes) {
        std::snprintf(digits, sizeof digits, "%02x", c);
        hex += digits;
    }
    return hex;
}

template <uint16_t N>
std::string Text(const BoundedString<N>& text) {
    return std::string(text.Data(), text.Length());
}

struct RunResult {
    int Status = -1;  // the exit status, or -1 when the program did not end normally
    std::string Output;
    std::string Errors;
};

// Runs a program with no standard input, its output and errors caught in scratch files.
inline RunResult RunProgram(const TempFolder& folder, const std::vector<std::string>& arguments) {
    std::string out = folder.Join(".run-out");
    std::string err = folder.Join(".run-err");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> copies = arguments;
    std::vector<char*> argv;
    for (std::string& argument : copies) argv.push_back(argument.data());
    argv.push_back(nullptr);
    RunResult result;
    pid_t child;
    if (posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        if (WIFEXITED(status)) result.Status = WEXITSTATUS(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    result.Output = folder.ReadFile(".run-out");
    result.Errors = folder.ReadFile(".run-err");
    unlink(out.c_str());
    unlink(err.c_str());
    return result;
}
