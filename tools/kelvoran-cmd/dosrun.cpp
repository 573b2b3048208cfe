// DOS programs in DOSBox: the scratch folder, the configuration, the run and what comes back.
#include "tools/kelvoran-cmd/dosrun.h"

#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "platform/posix/charset.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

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

// The files inside the scratch folder's drive C:.
constexpr char BatchName[] = "RUN.BAT";
constexpr char OutputName[] = "OUT.TXT";
constexpr char StatusName[] = "RC.TXT";

// A signal that ends the run, and the pipe through which every signal wakes the wait.
volatile sig_atomic_t endSignal = 0;
int wakeRead = -1;
int wakeWrite = -1;

void OnSignal(int signal) {
    if (signal != SIGCHLD && endSignal == 0) endSignal = signal;
    const int saved = errno;
    const char byte = 0;
    if (write(wakeWrite, &byte, 1) < 0) {
    }
    errno = saved;
}

const int EndSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

void CatchSignals() {
    int ends[2];
    if (pipe(ends) == 0) {
        wakeRead = ends[0];
        wakeWrite = ends[1];
        for (int end : ends) fcntl(end, F_SETFL, fcntl(end, F_GETFL) | O_NONBLOCK);
        for (int end : ends) fcntl(end, F_SETFD, FD_CLOEXEC);
    }
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : EndSignals) sigaction(signal, &action, nullptr);
    action.sa_flags |= SA_NOCLDSTOP;
    sigaction(SIGCHLD, &action, nullptr);
    // A terminal gone must not end this process before the scratch folder is removed.
    signal(SIGPIPE, SIG_IGN);
}

// A host path that can stand in DOSBox's configuration as it is: no quote, blank or line end.
bool Plain(std::string_view path) {
    for (char c : path)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              std::strchr("/._-", c) != nullptr))
            return false;
    return !path.empty() && path.front() == '/';
}

std::string MakeScratch() {
    const char* temporary = std::getenv("TMPDIR");
    std::string base = temporary != nullptr && Plain(temporary) ? temporary : "/tmp";
    std::string pattern = base + "/kelvoran-dos-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return "";
    return pattern;
}

bool WriteFile(const std::string& path, std::string_view bytes) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
}

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

bool NameCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || std::strchr("_-$#!", c) != nullptr;
}

// The extension of the last component of a path, upper-cased, where DOS takes it as one and
// it can stand in a batch line as it is; empty otherwise.
std::string ExtensionOf(std::string_view path) {
    size_t cut = path.find_last_of("\\/");
    std::string_view name = cut == std::string_view::npos ? path : path.substr(cut + 1);
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return "";
    std::string extension;
    for (char c : name.substr(dot + 1)) extension.push_back(Upper(c));
    if (extension.empty() || extension.size() > 3) return "";
    for (char c : extension)
        if (!NameCharacter(c)) return "";
    return extension;
}

// A host file name that DOS can name as it is: a valid 8.3 name of plain characters.
bool Plain83(std::string_view name) {
    size_t dot = name.find('.');
    std::string_view base = name.substr(0, dot);
    std::string_view extension = dot == std::string_view::npos ? "" : name.substr(dot + 1);
    if (base.empty() || base.size() > 8 || extension.size() > 3 ||
        extension.find('.') != std::string_view::npos ||
        (dot != std::string_view::npos && extension.empty()))
        return false;
    for (char c : base)
        if (!NameCharacter(Upper(c))) return false;
    for (char c : extension)
        if (!NameCharacter(Upper(c))) return false;
    return true;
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
    return chain + "echo %KVRC%>C:\\" + StatusName + "\r\n";
}

// A file of the command inside the scratch folder.
struct Handed {
    std::string Host;     // its host path
    std::string Scratch;  // its host path inside the scratch folder
};

// Brings a file the tool made to its host path, replacing what is there; across file systems
// through a copy beside the target, so the target is never left half written.
bool MoveOut(const std::string& from, const std::string& to) {
    if (std::rename(from.c_str(), to.c_str()) == 0) return true;
    if (errno != EXDEV) return false;
    std::string temporary = to + ".kelvoran-XXXXXX";
    int output = mkstemp(temporary.data());
    if (output < 0) return false;
    int input = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    bool copied = input >= 0;
    char buffer[65536];
    while (copied) {
        ssize_t got = read(input, buffer, sizeof buffer);
        if (got <= 0) {
            copied = got == 0;
            break;
        }
        copied = write(output, buffer, static_cast<size_t>(got)) == got;
    }
    if (input >= 0) close(input);
    mode_t mask = umask(0);
    umask(mask);
    copied = fchmod(output, 0666 & ~mask) == 0 && close(output) == 0 && copied;
    if (copied && std::rename(temporary.c_str(), to.c_str()) == 0) return true;
    unlink(temporary.c_str());
    return false;
}

// The DOS program's standard output, passed on as it comes. DOSBox writes a redirected output
// through a buffered host file, which a file or a pipe would only see in pieces of several
// kilobytes, or at the end; a terminal is written a line at a time. So the output goes to a
// pseudo-terminal of ours, in raw mode, that the capture file links to. Where none can be
// had, the capture is a plain file, passed on when the program has ended.
class OutputRelay {
public:
    explicit OutputRelay(const std::string& capture) : capture_(capture) {
        setlocale(LC_CTYPE, "");
        table_ = BuildOutputTable(nl_langinfo(CODESET));
        if (!OpenTerminal()) Close();
    }
    ~OutputRelay() { Close(); }
    OutputRelay(const OutputRelay&) = delete;
    OutputRelay& operator=(const OutputRelay&) = delete;

    // What to wait on for more output; -1 when it comes only at the end.
    int Ready() const { return master_; }

    // Passes on what has come; `ended`: the emulator has gone, so a capture file is complete.
    void Pass(bool ended) {
        char buffer[4096];
        if (master_ >= 0) {
            for (ssize_t got; (got = read(master_, buffer, sizeof buffer)) > 0;) Write(buffer, got);
            return;
        }
        if (!ended) return;
        int file = open(capture_.c_str(), O_RDONLY | O_CLOEXEC);
        if (file < 0) return;
        for (ssize_t got; (got = read(file, buffer, sizeof buffer)) > 0;) Write(buffer, got);
        close(file);
    }

private:
    bool OpenTerminal() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return false;
        const char* name = ptsname(master_);
        // Held open, so the terminal stays up between the emulator's opening and closing it.
        slave_ = name != nullptr ? open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
        termios mode;
        if (slave_ < 0 || tcgetattr(slave_, &mode) != 0) return false;
        cfmakeraw(&mode);
        if (tcsetattr(slave_, TCSANOW, &mode) != 0 || symlink(name, capture_.c_str()) != 0)
            return false;
        return fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK) == 0;
    }

    void Close() {
        if (slave_ >= 0) close(slave_);
        if (master_ >= 0) close(master_);
        slave_ = master_ = -1;
    }

    void Write(const char* bytes, ssize_t count) {
        std::string text;
        for (ssize_t i = 0; i < count; ++i) text += table_[static_cast<unsigned char>(bytes[i])];
        for (size_t done = 0; done < text.size();) {
            ssize_t put = write(STDOUT_FILENO, text.data() + done, text.size() - done);
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) break;
            done += static_cast<size_t>(put);
        }
    }

    std::string capture_;
    int master_ = -1;
    int slave_ = -1;
    std::array<std::string, 256> table_;
};

// The emulator's environment: ours without a display, with the SDL dummy drivers and the
// scratch folder as its home, so it opens no window and writes nothing of its own elsewhere.
std::vector<std::string> EmulatorEnvironment(const std::string& home) {
    std::vector<std::string> variables;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        std::string_view entry = *variable;
        if (entry.rfind("HOME=", 0) == 0 || entry.rfind("SDL_", 0) == 0 ||
            entry.rfind("DISPLAY=", 0) == 0 || entry.rfind("WAYLAND_DISPLAY=", 0) == 0)
            continue;
        variables.emplace_back(entry);
    }
    variables.push_back("HOME=" + home);
    variables.push_back("SDL_VIDEODRIVER=dummy");
    variables.push_back("SDL_AUDIODRIVER=dummy");
    return variables;
}

// Starts the emulator in a process group of its own, so the terminal's signals reach only
// this process, which ends it; it also ends when this process is gone.
pid_t StartEmulator(const DosBox& dosbox, const std::string& scratch) {
    std::vector<std::string> arguments = {dosbox.Binary, "-conf", scratch + "/dosbox.conf"};
    if (!dosbox.Configuration.empty()) {
        arguments.push_back("-conf");
        arguments.push_back(dosbox.Configuration);
    }
    std::vector<std::string> variables = EmulatorEnvironment(scratch + "/home");
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);
    const std::string log = scratch + "/dosbox.log";
    const pid_t parent = getpid();

    pid_t child = fork();
    if (child != 0) {
        if (child > 0) setpgid(child, child);
        return child;
    }
    setpgid(0, 0);
#ifdef __linux__
    prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
    if (getppid() != parent) _exit(127);
    struct sigaction standard = {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    for (int signal : EndSignals) sigaction(signal, &standard, nullptr);
    sigaction(SIGCHLD, &standard, nullptr);
    sigaction(SIGPIPE, &standard, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    int input = open("/dev/null", O_RDONLY);
    int output = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (input < 0 || output < 0 || chdir(scratch.c_str()) != 0) _exit(127);
    dup2(input, STDIN_FILENO);
    dup2(output, STDOUT_FILENO);
    dup2(output, STDERR_FILENO);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
}

void Remove(const std::string& scratch) {
    std::error_code ignored;
    fs::remove_all(scratch, ignored);  // links are removed, never followed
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

int RunDosProgram(const DosBox& dosbox, const std::string& program,
                  const std::vector<DosArgument>& arguments) {
    for (const DosArgument& argument : arguments) {
        if (!argument.File && !SafeWord(argument.Text)) {
            std::fprintf(stderr, "kelvoran-cmd: %s cannot be handed to a DOS program\n",
                         argument.Text.c_str());
            return 126;
        }
    }
    CatchSignals();
    const std::string scratch = MakeScratch();
    if (scratch.empty()) {
        std::fprintf(stderr, "kelvoran-cmd: no scratch folder for DOSBox: %s\n",
                     std::strerror(errno));
        return 126;
    }
    const std::string drive = scratch + "/c";
    std::error_code error;
    fs::create_directory(drive, error);
    fs::create_directory(scratch + "/home", error);

    // The tool by its own name in its own folder, mounted as D:, where DOS can name it and
    // run it; under a name of ours otherwise.
    const fs::path tool(program);
    const std::string kind = ExtensionOf(program);
    std::string toolDos;
    if (Plain83(tool.filename().string()) && (kind == "EXE" || kind == "COM")) {
        fs::create_directory_symlink(fs::absolute(tool).parent_path(), scratch + "/d", error);
        toolDos = "D:\\";
        for (char c : tool.filename().string()) toolDos.push_back(Upper(c));
    } else {
        std::string name = std::string("PROGRAM.") + (kind == "COM" ? "COM" : "EXE");
        fs::create_symlink(fs::absolute(tool), drive + "/" + name, error);
        toolDos = "C:\\" + name;
    }

    std::string line = toolDos;
    std::vector<Handed> handed;
    for (const DosArgument& argument : arguments) {
        if (!argument.File) {
            line += " " + argument.Text;
            continue;
        }
        std::string name = "FILE" + std::to_string(handed.size() + 1);
        std::string extension = ExtensionOf(argument.Text);
        if (!extension.empty()) name += "." + extension;
        Handed file{argument.Host, drive + "/" + name};
        // An existing file is read, or written over, through a link; a new one is made here.
        struct stat info;
        if (stat(argument.Host.c_str(), &info) == 0 &&
            symlink(argument.Host.c_str(), file.Scratch.c_str()) != 0) {
            std::fprintf(stderr, "kelvoran-cmd: cannot hand %s to DOSBox: %s\n",
                         argument.Host.c_str(), std::strerror(errno));
            Remove(scratch);
            return 126;
        }
        handed.push_back(file);
        line += " C:\\" + name;
    }
    std::string batch = "@echo off\r\n" + line + " >C:\\" + OutputName + "\r\n" + StatusChain();
    // The tool runs in its own folder, where DOS users start it, so it finds what it keeps
    // there by either route.
    std::string configuration =
        std::string(DefaultConfiguration) + "[autoexec]\n@echo off\nmount c \"" + drive + "\"\n" +
        (toolDos[0] == 'D' ? "mount d \"" + scratch + "/d\"\nD:\n" : "C:\n") + "call C:\\" +
        BatchName + "\nexit\n";
    if (!WriteFile(drive + "/" + BatchName, batch) ||
        !WriteFile(scratch + "/dosbox.conf", configuration)) {
        std::fprintf(stderr, "kelvoran-cmd: cannot write DOSBox's settings: %s\n",
                     std::strerror(errno));
        Remove(scratch);
        return 126;
    }

    OutputRelay relay(drive + "/" + OutputName);
    const pid_t emulator = endSignal == 0 ? StartEmulator(dosbox, scratch) : -1;
    int waitStatus = 0;
    bool ended = false;
    while (emulator > 0 && !ended && endSignal == 0) {
        pollfd wake[2] = {{wakeRead, POLLIN, 0}, {relay.Ready(), POLLIN, 0}};
        poll(wake, relay.Ready() < 0 ? 1 : 2, 1000);
        char bytes[64];
        while (read(wakeRead, bytes, sizeof bytes) > 0) {
        }
        relay.Pass(false);
        ended = waitpid(emulator, &waitStatus, WNOHANG) == emulator;
    }
    if (emulator > 0 && !ended) {
        // Broken off: nothing the emulator holds is worth waiting for, and DOSBox takes its
        // time over SIGTERM.
        kill(-emulator, SIGKILL);
        kill(emulator, SIGKILL);
        while (waitpid(emulator, &waitStatus, 0) < 0 && errno == EINTR) {
        }
    }
    relay.Pass(true);

    if (endSignal != 0) {
        Remove(scratch);
        _exit(128 + endSignal);
    }
    int status = -1;
    if (FILE* file = std::fopen((drive + "/" + StatusName).c_str(), "rb")) {
        int value = -1;
        if (std::fscanf(file, "%d", &value) == 1 && value >= 0 && value <= 255) status = value;
        std::fclose(file);
    }
    if (status < 0) {
        std::fputs(emulator < 0 ? "kelvoran-cmd: DOSBox could not be started\n"
                                : "kelvoran-cmd: DOSBox ended before the DOS program did\n",
                   stderr);
        Remove(scratch);
        return 126;
    }
    // What the tool made: new files, and files it made anew in place of a link.
    for (const Handed& file : handed) {
        struct stat info;
        if (lstat(file.Scratch.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        if (!MoveOut(file.Scratch, file.Host))
            std::fprintf(stderr, "kelvoran-cmd: cannot write %s: %s\n", file.Host.c_str(),
                         std::strerror(errno));
    }
    Remove(scratch);
    return status;
}
