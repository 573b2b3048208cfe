// DOS programs in DOSBox: the scratch folder, the configuration, the run and what comes back.
#include "tools/kelvoran-cmd/dosrun.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <string_view>

#include "platform/posix/dosnames.h"
#include "tools/kelvoran-cmd/emulator.h"
#include "tools/kelvoran-cmd/scratch.h"
#include "tools/kelvoran-cmd/tree.h"

namespace {

// Every setting that would open a window, make a sound or slow the emulator down, turned
// off. The user's own settings come after these and may change any of them.
const char DefaultConfiguration[] = R"([sdl]
fullscreen=false
output=surface
autolock=false
waitonerror=false
priority=normal,normal
[dosbox]
captures=capture
[render]
frameskip=10
[cpu]
core=dynamic
cycles=max
[mixer]
nosound=true
[midi]
mpu401=none
mididevice=none
[sblaster]
sbtype=none
oplmode=none
[gus]
gus=false
[speaker]
pcspeaker=false
tandy=off
disney=false
[joystick]
joysticktype=none
[serial]
serial1=disabled
serial2=disabled
serial3=disabled
serial4=disabled
[dos]
keyboardlayout=none
[ipx]
ipx=false
)";

// The files of the run, on drive Y: (C: holds the command's tree).
constexpr char BatchName[] = "RUN.BAT";
constexpr char OutputName[] = "OUT.TXT";
constexpr char StatusName[] = "RC.TXT";

// The longest command tail DOS hands a program.
constexpr size_t TailLimit = 126;

bool WriteFile(int folder, const char* name, std::string_view bytes) {
    const int fd = openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const bool written = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    return close(fd) == 0 && written;
}

// A word for the batch line as it stands: nothing the DOS shell would take as a redirection,
// a pipe, a variable or the end of the line.
bool SafeWord(std::string_view word) {
    for (char c : word)
        if (static_cast<unsigned char>(c) <= ' ' || std::strchr("<>|%\"", c) != nullptr ||
            c == 0x7F)
            return false;
    return !word.empty();
}

std::string StatusChain() {
    // DOSBox opens the redirection of an "if" line even when its test fails, so the chain only
    // sets a variable and one line writes it.
    std::string chain = "set KVRC=0\r\n";
    for (int level = 1; level < 256; ++level)
        chain += "if errorlevel " + std::to_string(level) + " set KVRC=" + std::to_string(level) +
                 "\r\n";
    return chain + "echo %KVRC%>Y:\\" + StatusName + "\r\n";
}

// The batch file that runs the command and notes its status, and DOSBox's settings: the tool
// runs in its own folder, where DOS users start it.
bool WriteSettings(const Scratch& scratch, int run, const CommandTree& tree) {
    const std::string batch = "@echo off\r\n" + tree.Tool + tree.Tail + " >Y:\\" + OutputName +
                              "\r\n" + StatusChain();
    const std::string configuration = std::string(DefaultConfiguration) +
                                      "[autoexec]\n@echo off\nmount c \"" + scratch.Path() +
                                      "/c\"\nmount y \"" + scratch.Path() + "/y\"\nC:\ncd " +
                                      tree.Directory + "\ncall Y:\\" + BatchName + "\nexit\n";
    return WriteFile(run, BatchName, batch) &&
           WriteFile(scratch.Fd(), "dosbox.conf", configuration);
}

// The status the batch file noted, or -1.
int NotedStatus(int run) {
    int status = -1;
    const int fd = openat(run, StatusName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (FILE* file = fd >= 0 ? fdopen(fd, "rb") : nullptr) {
        int value = -1;
        if (std::fscanf(file, "%d", &value) == 1 && value >= 0 && value <= 255) status = value;
        std::fclose(file);
    } else if (fd >= 0) {
        close(fd);
    }
    return status;
}

// A folder of the scratch folder, open.
int MakeFolder(const Scratch& scratch, const char* name) {
    if (mkdirat(scratch.Fd(), name, 0700) != 0) return -1;
    return openat(scratch.Fd(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The extension of a host path's last component, upper-cased.
std::string ExtensionOf(std::string_view path) {
    const size_t cut = path.find_last_of('/');
    std::string_view name = cut == std::string_view::npos ? path : path.substr(cut + 1);
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return "";
    return UpperCaseText(name.substr(dot + 1));
}

}  // namespace

bool IsDosProgram(const std::string& host) {
    unsigned char head[4] = {};
    ssize_t got = -1;
    int file = open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (file >= 0) {
        struct stat info;
        if (fstat(file, &info) == 0 && S_ISREG(info.st_mode)) got = read(file, head, sizeof head);
        close(file);
    }
    if (got < 0) return false;
    if (got >= 2 && ((head[0] == 'M' && head[1] == 'Z') || (head[0] == 'Z' && head[1] == 'M')))
        return true;
    std::string extension = ExtensionOf(host);
    if (extension != "COM" && extension != "EXE") return false;
    bool elf = got >= 4 && head[0] == 0x7F && head[1] == 'E' && head[2] == 'L' && head[3] == 'F';
    bool script = got >= 2 && head[0] == '#' && head[1] == '!';
    return !elf && !script;
}

int RunDosProgram(const DosBox& dosbox, const std::string& program, const DosArgument& given,
                  const std::vector<DosArgument>& arguments, int lifeline) {
    for (const DosArgument& argument : arguments) {
        if (!argument.File && !SafeWord(argument.Text)) {
            std::fprintf(stderr, "kelvoran-cmd: %s cannot be handed to a DOS program\n",
                         argument.Text.c_str());
            return 126;
        }
    }
    CatchSignals();
    Scratch scratch;
    std::string error;
    if (!scratch.Make(CommandScratch, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 126;
    }
    const int drive = MakeFolder(scratch, "c");
    const int run = MakeFolder(scratch, "y");
    CommandTree tree;
    if (drive < 0 || run < 0 || mkdirat(scratch.Fd(), "home", 0700) != 0) {
        std::fprintf(stderr, "kelvoran-cmd: no scratch folder for DOSBox: %s\n",
                     std::strerror(errno));
        return 126;
    }
    if (!LayTree(drive, program, given, arguments, tree, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 126;
    }
    if (tree.Tail.size() > TailLimit) {
        std::fprintf(stderr,
                     "kelvoran-cmd: the command for %s is longer than the %zu characters DOS "
                     "hands a program\n",
                     given.Text.c_str(), TailLimit);
        return 126;
    }
    if (!WriteSettings(scratch, run, tree)) {
        std::fprintf(stderr, "kelvoran-cmd: cannot write DOSBox's settings: %s\n",
                     std::strerror(errno));
        return 126;
    }

    OutputRelay relay(scratch.Path() + "/y/" + OutputName);
    const pid_t emulator = EndSignal() == 0 ? StartEmulator(dosbox, scratch.Path()) : -1;
    const bool ended = WaitForEmulator(emulator, relay, lifeline);
    if (EndSignal() != 0 || (emulator > 0 && !ended)) {
        const int signal = EndSignal() != 0 ? EndSignal() : SIGKILL;
        scratch.Remove();
        _exit(128 + signal);
    }
    int status = NotedStatus(run);
    if (status < 0) {
        std::fputs(emulator < 0 ? "kelvoran-cmd: DOSBox could not be started\n"
                                : "kelvoran-cmd: DOSBox ended before the DOS program did\n",
                   stderr);
        return 126;
    }
    if (!TakeOutMade(drive, tree) && status == 0) status = 1;
    return status;
}
