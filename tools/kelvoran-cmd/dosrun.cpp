// DOS programs in DOSBox: the scratch folder, the configuration, the run and what comes back.
#include "tools/kelvoran-cmd/dosrun.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "tools/kelvoran-cmd/emulator.h"
#include "util/strutil.h"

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
    for (char c : name.substr(dot + 1)) extension.push_back(UpperCaseLetter(c));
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
        if (!NameCharacter(UpperCaseLetter(c))) return false;
    for (char c : extension)
        if (!NameCharacter(UpperCaseLetter(c))) return false;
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

void Remove(const std::string& scratch) {
    std::error_code ignored;
    fs::remove_all(scratch, ignored);  // links are removed, never followed
}

// The tool by its own name in its own folder, mounted as D:, where DOS can name it and run
// it; under a name of ours otherwise. Gives the tool's DOS path.
std::string PlaceTool(const std::string& program, const std::string& scratch) {
    const std::string drive = scratch + "/c";
    const fs::path tool(program);
    const std::string kind = ExtensionOf(program);
    std::error_code error;
    if (Plain83(tool.filename().string()) && (kind == "EXE" || kind == "COM")) {
        fs::create_directory_symlink(fs::absolute(tool).parent_path(), scratch + "/d", error);
        std::string toolDos = "D:\\";
        for (char c : tool.filename().string()) toolDos.push_back(UpperCaseLetter(c));
        return toolDos;
    }
    std::string name = std::string("PROGRAM.") + (kind == "COM" ? "COM" : "EXE");
    fs::create_symlink(fs::absolute(tool), drive + "/" + name, error);
    return "C:\\" + name;
}

// Hands the files of the command in under FILEn names and appends every argument to the
// batch line; false (reported) when a file cannot be handed in.
bool HandArguments(const std::vector<DosArgument>& arguments, const std::string& drive,
                   std::string& line, std::vector<Handed>& handed) {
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
            return false;
        }
        handed.push_back(file);
        line += " C:\\" + name;
    }
    return true;
}

// The batch file that runs the line and notes its status, and DOSBox's settings.
bool WriteSettings(const std::string& scratch, const std::string& toolDos,
                   const std::string& line) {
    const std::string drive = scratch + "/c";
    std::string batch = "@echo off\r\n" + line + " >C:\\" + OutputName + "\r\n" + StatusChain();
    // The tool runs in its own folder, where DOS users start it, so it finds what it keeps
    // there by either route.
    std::string configuration =
        std::string(DefaultConfiguration) + "[autoexec]\n@echo off\nmount c \"" + drive + "\"\n" +
        (toolDos[0] == 'D' ? "mount d \"" + scratch + "/d\"\nD:\n" : "C:\n") + "call C:\\" +
        BatchName + "\nexit\n";
    return WriteFile(drive + "/" + BatchName, batch) &&
           WriteFile(scratch + "/dosbox.conf", configuration);
}

// The status the batch file noted, or -1.
int NotedStatus(const std::string& drive) {
    int status = -1;
    if (FILE* file = std::fopen((drive + "/" + StatusName).c_str(), "rb")) {
        int value = -1;
        if (std::fscanf(file, "%d", &value) == 1 && value >= 0 && value <= 255) status = value;
        std::fclose(file);
    }
    return status;
}

// What the tool made: new files, and files it made anew in place of a link.
void MoveOutMade(const std::vector<Handed>& handed) {
    for (const Handed& file : handed) {
        struct stat info;
        if (lstat(file.Scratch.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        if (!MoveOut(file.Scratch, file.Host))
            std::fprintf(stderr, "kelvoran-cmd: cannot write %s: %s\n", file.Host.c_str(),
                         std::strerror(errno));
    }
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

    const std::string toolDos = PlaceTool(program, scratch);
    std::string line = toolDos;
    std::vector<Handed> handed;
    if (!HandArguments(arguments, drive, line, handed)) {
        Remove(scratch);
        return 126;
    }
    if (!WriteSettings(scratch, toolDos, line)) {
        std::fprintf(stderr, "kelvoran-cmd: cannot write DOSBox's settings: %s\n",
                     std::strerror(errno));
        Remove(scratch);
        return 126;
    }

    OutputRelay relay(drive + "/" + OutputName);
    const pid_t emulator = EndSignal() == 0 ? StartEmulator(dosbox, scratch) : -1;
    WaitForEmulator(emulator, relay);
    if (EndSignal() != 0) {
        Remove(scratch);
        _exit(128 + EndSignal());
    }
    const int status = NotedStatus(drive);
    if (status < 0) {
        std::fputs(emulator < 0 ? "kelvoran-cmd: DOSBox could not be started\n"
                                : "kelvoran-cmd: DOSBox ended before the DOS program did\n",
                   stderr);
        Remove(scratch);
        return 126;
    }
    MoveOutMade(handed);
    Remove(scratch);
    return status;
}
