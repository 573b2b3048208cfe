// kelvoran-cmd: the command interpreter that COMSPEC names on POSIX hosts (interpreter.h).
//
//   kelvoran-cmd /C PROGRAM [ARG ...]
//
// PROGRAM and every argument that reads as a DOS path (a drive letter and colon, or a "\")
// become host paths through the same drive view as the program's own; a path on any drive but
// C: is refused before anything starts. No shell is involved. Of two or more files in the
// command, the last is the one the tool writes: it writes a new file, which takes the old one's
// place only when the tool has ended by itself (place.h). A DOS program runs in DOSBox
// (dosrun.h); any other program in a process group of its own (hostrun.h). When the program
// that started this one ends, however it ends, the tool goes too (lifeline.h).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/posix/driveview/driveview.h"
#include "platform/posix/driveview/handednames.h"
#include "platform/posix/driveview/hostpath.h"
#include "platform/posix/driveview/pathsearch.h"
#include "platform/posix/lifeline.h"
#include "platform/posix/runfolder.h"
#include "platform/posix/signals.h"
#include "tools/kelvoran-cmd/autoexec.h"
#include "tools/kelvoran-cmd/diskwatch.h"
#include "tools/kelvoran-cmd/dosrun.h"
#include "tools/kelvoran-cmd/emulator.h"
#include "tools/kelvoran-cmd/hostrun.h"
#include "tools/kelvoran-cmd/interpreter.h"
#include "tools/kelvoran-cmd/place.h"
#include "tools/kelvoran-cmd/scratch.h"
#include "util/strutil.h"

namespace {

// A refusal before anything started: one line, status 126.
int Refuse(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    return 126;
}

// A DOS path as a host path: existing levels by their match or alias, missing ones as written.
// False, with the reason, for a path on another drive than C: or one the drive view cannot
// take.
bool Translate(const char* text, DosArgument& argument, std::string& error) {
    argument.Text = text;
    argument.Host = text;
    argument.File = DriveIsDosPath(text);
    if (!argument.File) return true;
    if (text[0] != '\0' && text[1] == ':' && UpperCaseLetter(text[0]) != 'C') {
        error = std::string("kelvoran-cmd: ") + text + ": invalid drive " + text[0] +
                ": (only C: is there)";
        return false;
    }
    DriveTarget target;
    if (DriveResolve(text, DriveLookup::Lenient, target) != 0) {
        error = std::string("kelvoran-cmd: ") + text + ": not a path on drive C:";
        return false;
    }
    argument.Host = target.Host;
    return true;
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

// The user's path of a setting's file, made absolute against the current directory, since
// the emulator runs elsewhere.
std::string FromCurrentDirectory(const std::string& path) {
    return path.empty() || path.front() == '/' ? path : JoinPath(CurrentDirectory(), path);
}

// The emulator to start: the one KELVORAN_DOSBOX names (said so when it cannot be), or dosbox
// along PATH (said so, with how to get it, when there is none).
bool FindDosBox(const char* shown, DosBox& dosbox, std::string& error) {
    const char* named = std::getenv("KELVORAN_DOSBOX");
    if (named == nullptr || *named == '\0') {
        // The run's child asks for every tool: the one found last is taken while PATH is the
        // same and it can still be run, rather than looked for along PATH again.
        static std::string foundFor, found;
        const char* path = std::getenv("PATH");
        const std::string key = path != nullptr ? path : "";
        if (!found.empty() && foundFor == key && access(found.c_str(), X_OK) == 0) {
            dosbox.Binary = found;
            return true;
        }
        int ignored = 0;
        dosbox.Binary = Located("dosbox", ignored);
        found.clear();
        if (dosbox.Binary.empty() || access(dosbox.Binary.c_str(), X_OK) != 0) {
            error = std::string(shown) + " is a DOS program: it runs in DOSBox (install dosbox)";
            return false;
        }
        found = dosbox.Binary;
        foundFor = key;
        return true;
    }
    int ignored = 0;
    const std::string given = std::strchr(named, '/') != nullptr ? named : "";
    dosbox.Binary = given.empty() ? Located(named, ignored) : FromCurrentDirectory(given);
    struct stat info;
    const std::string what = std::string("kelvoran-cmd: KELVORAN_DOSBOX ") + named;
    if (dosbox.Binary.empty() || stat(dosbox.Binary.c_str(), &info) != 0)
        error = what + " does not exist";
    else if (S_ISDIR(info.st_mode))
        error = what + " is a folder";
    else if (access(dosbox.Binary.c_str(), X_OK) != 0)
        error = what + " cannot be run";
    return error.empty();
}

int RunInDosBox(const std::string& program, const DosArgument& given,
                const std::vector<DosArgument>& arguments, int lifeline,
                const std::string& runFolder) {
    const char* shown = given.Text.c_str();
    DosBox dosbox;
    std::string error;
    if (!FindDosBox(shown, dosbox, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 126;
    }
    if (const char* own = std::getenv("KELVORAN_DOSBOX_CONF"); own != nullptr && *own != '\0') {
        dosbox.Configuration = FromCurrentDirectory(own);
        struct stat info;
        if (stat(dosbox.Configuration.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
            access(dosbox.Configuration.c_str(), R_OK) != 0)
            return Refuse(std::string("kelvoran-cmd: cannot read KELVORAN_DOSBOX_CONF ") + own);
        if (!ReadUserAutoexec(dosbox.Configuration, own, dosbox.Autoexec, error))
            return Refuse(error);
    }
    return RunDosProgram(dosbox, program, given, arguments, lifeline, runFolder);
}

// A host program. The file it writes is a new one under the output's own name, in a private
// folder beside the output (on its disk; in the scratch folder where none can be made there),
// put in place once it has ended by itself, unless its disk ran full meanwhile.
int RunOnHost(const std::string& program, const std::vector<DosArgument>& arguments, int lifeline) {
    std::vector<std::string> argv = {program};
    const DosArgument* output = nullptr;
    size_t outputAt = 0;
    for (const DosArgument& argument : arguments) {
        argv.push_back(argument.Host);
        struct stat info;
        // A folder, a device or a pipe is handed over as it is: there is nothing to replace.
        if (argument.Output && (stat(argument.Host.c_str(), &info) != 0 || S_ISREG(info.st_mode))) {
            output = &argument;
            outputAt = argv.size() - 1;
        }
    }
    Scratch scratch;
    std::string beside;
    int made = -1;
    std::string name;
    DiskWatch disks;
    if (output != nullptr) {
        name = output->Host.substr(output->Host.rfind('/') + 1);
        beside = MakeBeside(output->Host);
        std::string error;
        if (beside.empty() && !scratch.Make(CommandScratch, error)) return Refuse(error);
        const std::string folder = beside.empty() ? scratch.Path() : beside;
        made = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        argv[outputAt] = JoinPath(folder, name);
        if (made >= 0) disks.Add(made);
    }
    CatchSignals();
    // The wait for the tool looks at the disks: no thread is started for a command.
    disks.Look();
    const RunEnd end = RunHostProgram(program, argv, lifeline, &disks);
    int status = end.Status;
    struct stat info;
    if (end.Status >= 0 && output != nullptr && end.Normal && made >= 0 &&
        fstatat(made, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        const std::string refusal =
            disks.RanFull(made) ? "the disk ran full while the tool wrote it, so it may be cut"
                                : PlaceOutput(made, name, output->Host);
        if (!refusal.empty()) {
            std::fprintf(stderr, "kelvoran-cmd: cannot write %s: %s\n", output->Host.c_str(),
                         refusal.c_str());
            if (status == 0) status = 1;
        }
    }
    if (made >= 0) close(made);
    RemoveBeside(beside);
    if (end.Status < 0) return CannotStart(end.StartError);
    return status;
}

}  // namespace

int InterpreterMain(int argc, char** argv) {
    // What the program that started this one had found for the paths, its lifeline and the
    // run's folder; the tool inherits none of them.
    if (const char* handed = std::getenv(DriveNamesVariable)) {
        DriveTakeNames(handed);
        unsetenv(DriveNamesVariable);
    }
    const int lifeline = TakeLifeline();
    return InterpreterRun(argc, argv, lifeline, TakeRunFolder());
}

namespace {

// The command in hand's lifeline and run folder, for LeaveAfterKilledProgram.
int runLifeline = -1;
const std::string* runFolderInHand = nullptr;

// Outliving a killed program, this one ends the run's keeper where it could not see that
// (stopped) and removes the run's folder it left.
void LeaveAfterKilledProgram() {
    if (runFolderInHand == nullptr || runFolderInHand->empty() || !LifelineEnded(runLifeline))
        return;
    close(runLifeline);
    runLifeline = -1;
    EndLeftKeeper(*runFolderInHand);
    RemoveRunFolderIfLeft(*runFolderInHand);
}

}  // namespace

int InterpreterRun(int argc, char** argv, int lifeline, const std::string& runFolder) {
    if (argc < 2 || (std::strcmp(argv[1], "/C") != 0 && std::strcmp(argv[1], "/c") != 0)) {
        std::fputs("Usage: kelvoran-cmd /C PROGRAM [ARG ...]\n", stderr);
        return 2;
    }
    if (argc == 2) return 0;  // an empty command does nothing
    BesidesInRun(runFolder);

#ifdef __linux__
    // The program gone shows at once as a signal too, whatever this process waits on then.
    if (lifeline >= 0) prctl(PR_SET_PDEATHSIG, SIGHUP);
#endif
    if (LifelineEnded(lifeline)) return 128 + SIGHUP;

    std::string error;
    DosArgument tool;
    if (!Translate(argv[2], tool, error)) return Refuse(error);
    std::vector<DosArgument> arguments;
    for (int i = 3; i < argc; ++i) {
        arguments.emplace_back();
        if (!Translate(argv[i], arguments.back(), error)) return Refuse(error);
    }
    // PCAD's tools read their first file and write their last.
    DosArgument* last = nullptr;
    int files = 0;
    for (DosArgument& argument : arguments)
        if (argument.File) {
            last = &argument;
            ++files;
        }
    if (files >= 2) last->Output = true;

    int startError = ENOENT;
    const std::string program = Located(tool.Host, startError);
    if (program.empty()) return CannotStart(startError);
    // The program's end may come as a signal too (the terminal's hang-up), which ends this
    // process once its tool has gone: the tidying comes first then.
    runLifeline = lifeline;
    runFolderInHand = &runFolder;
    BeforeSignalEnd(LeaveAfterKilledProgram);
    const int status = IsDosProgram(program)
                           ? RunInDosBox(program, tool, arguments, lifeline, runFolder)
                           : RunOnHost(program, arguments, lifeline);
    BeforeSignalEnd(nullptr);
    LeaveAfterKilledProgram();
    runFolderInHand = nullptr;
    return status;
}
