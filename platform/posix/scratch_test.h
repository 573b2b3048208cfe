// A scratch folder for the POSIX host's tests, and a way to run a program and read its output.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "util/boundedstring.h"

extern char** environ;

// A fresh folder under /tmp, removed with everything in it at the end of the test.
class Scratch {
public:
    Scratch() {
        char pattern[] = "/tmp/kvXXXXXX";
        char* made = mkdtemp(pattern);
        if (made == nullptr) throw std::runtime_error("no scratch folder");
        root_ = std::filesystem::canonical(made).string();
    }
    ~Scratch() {
        std::error_code ignored;
        // Read-only folders would keep their entries from being removed.
        for (auto it = std::filesystem::recursive_directory_iterator(root_, ignored);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
            if (!it->is_symlink() && it->is_directory(ignored)) chmod(it->path().c_str(), 0700);
        }
        std::filesystem::remove_all(root_, ignored);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    const std::string& Root() const { return root_; }
    std::string Host(const std::string& relative) const { return root_ + "/" + relative; }

    // The scratch folder as DOS text from the root of C:, with "\" separators.
    std::string Dos(const std::string& relative = "") const {
        std::string text = "C:" + root_ + (relative.empty() ? "" : "/" + relative);
        for (char& c : text)
            if (c == '/') c = '\\';
        return text;
    }

    void Write(const std::string& relative, const std::string& content = "") const {
        std::ofstream(Host(relative), std::ios::binary) << content;
    }
    void Folder(const std::string& relative) const {
        std::filesystem::create_directories(Host(relative));
    }
    std::string Read(const std::string& relative) const {
        std::ifstream in(Host(relative), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    bool Exists(const std::string& relative) const {
        struct stat info;
        return lstat(Host(relative).c_str(), &info) == 0;
    }
    // Dates a folder's last change a minute back, as for one left alone since it was filled.
    bool BackDate(const std::string& relative = "") const {
        timespec now = {};
        clock_gettime(CLOCK_REALTIME, &now);
        const timespec past[2] = {{now.tv_sec - 60, 0}, {now.tv_sec - 60, 0}};
        const std::string folder = relative.empty() ? root_ : Host(relative);
        return utimensat(AT_FDCWD, folder.c_str(), past, 0) == 0;
    }

private:
    std::string root_;
};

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
inline RunResult RunProgram(const Scratch& scratch, const std::vector<std::string>& arguments) {
    std::string out = scratch.Host(".run-out");
    std::string err = scratch.Host(".run-err");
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
    result.Output = scratch.Read(".run-out");
    result.Errors = scratch.Read(".run-err");
    unlink(out.c_str());
    unlink(err.c_str());
    return result;
}
