// kelvoran-cmd: the command interpreter that COMSPEC names on POSIX hosts.
//
//   kelvoran-cmd /C PROGRAM [ARG ...]
//
// PROGRAM and every argument that reads as a DOS path (a drive letter and colon, or a "\")
// become host paths through the same drive view as the program's own, and PROGRAM replaces
// this process, so its exit status is the status of the command. No shell is involved. A DOS
// program runs in a fresh DOSBox instead (see dosrun.h).
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/posix/driveview.h"
#include "platform/posix/handednames.h"
#include "platform/posix/pathsearch.h"
#include "tools/kelvoran-cmd/dosrun.h"

namespace {

// A DOS path as a host path: existing levels by their match or alias, missing ones as written.
std::string Translated(const char* argument) {
    if (!DriveIsDosPath(argument)) return argument;
    DriveTarget target;
    if (DriveResolve(argument, DriveLookup::Lenient, target) != 0) return argument;
    return target.Host;
}

// A bare program name is looked for along PATH, as the shell would; the first runnable file
// wins, and a file found but not runnable is reported as such.
std::string Located(const std::string& program, int& error) {
    error = ENOENT;
    if (program.find('/') != std::string::npos) return program;
    std::string found;
    const std::string runnable =
        SearchPath(program, "/usr/local/bin:/usr/bin:/bin", [&](const std::string& candidate) {
            if (access(candidate.c_str(), X_OK) == 0) return true;
            if (found.empty() && access(candidate.c_str(), F_OK) == 0) {
                found = candidate;
                error = EACCES;
            }
            return false;
        });
    return runnable.empty() ? found : runnable;
}

int CannotStart(int error) {
    if (error == ENOENT || error == ENOTDIR || error == ENAMETOOLONG || error == ELOOP) {
        std::fputs("Bad command or file name\n", stderr);
        return 127;
    }
    if (error == EACCES || error == EPERM || error == EISDIR) {
        std::fputs("Access denied\n", stderr);
    } else {
        std::fputs("EXEC failure\n", stderr);
    }
    return 126;
}

// A DOS program goes to DOSBox: the one KELVORAN_DOSBOX names, or dosbox along PATH.
int RunInDosBox(const std::string& program, const char* shown, int argc, char** argv) {
    const char* named = std::getenv("KELVORAN_DOSBOX");
    int error = ENOENT;
    DosBox dosbox;
    dosbox.Binary = Located(named != nullptr && *named != '\0' ? named : "dosbox", error);
    if (dosbox.Binary.empty() || access(dosbox.Binary.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "%s is a DOS program: it runs in DOSBox (install dosbox)\n", shown);
        return 126;
    }
    if (const char* own = std::getenv("KELVORAN_DOSBOX_CONF"); own != nullptr && *own != '\0') {
        if (access(own, R_OK) != 0) {
            std::fprintf(stderr, "kelvoran-cmd: cannot read KELVORAN_DOSBOX_CONF %s\n", own);
            return 126;
        }
        dosbox.Configuration = own;
    }
    std::vector<DosArgument> arguments;
    for (int i = 3; i < argc; ++i) {
        DosArgument argument;
        argument.Text = argv[i];
        argument.Host = Translated(argv[i]);
        argument.File = argument.Host != argument.Text;  // a DOS path, now a host path
        arguments.push_back(argument);
    }
    return RunDosProgram(dosbox, program, arguments);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || (std::strcmp(argv[1], "/C") != 0 && std::strcmp(argv[1], "/c") != 0)) {
        std::fputs("Usage: kelvoran-cmd /C PROGRAM [ARG ...]\n", stderr);
        return 2;
    }
    if (argc == 2) return 0;  // an empty command does nothing

    // What the program that started this one had found for the paths; the tool does not
    // inherit it.
    if (const char* handed = std::getenv(DriveNamesVariable)) {
        DriveTakeNames(handed);
        unsetenv(DriveNamesVariable);
    }

    int error = ENOENT;
    std::string program = Located(Translated(argv[2]), error);
    if (program.empty()) return CannotStart(error);
    if (IsDosProgram(program)) return RunInDosBox(program, argv[2], argc, argv);

    std::vector<std::string> arguments;
    arguments.push_back(program);
    for (int i = 3; i < argc; ++i) arguments.push_back(Translated(argv[i]));
    std::vector<char*> childArgv;
    for (std::string& argument : arguments) childArgv.push_back(argument.data());
    childArgv.push_back(nullptr);

    execv(program.c_str(), childArgv.data());
    return CannotStart(errno);
}
