/*
 * Runs a program on a pseudo-terminal and mirrors its screen in libvterm. The constructor opens
 * the terminal, then the input pipe, then starts the program; from there Pump is the one place
 * that reads the master, adding the bytes to output_ and feeding them to the emulator. The waits
 * and the screen getters go through Pump, so they see what has arrived, and Reap alone fills in
 * status_. A descriptor of -1 marks an end that is closed or was never opened.
 */
#include "harness/session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "harness/pty.h"

namespace harness {

namespace {

using Clock = std::chrono::steady_clock;

// The lead byte tells the length and each later byte carries six bits: U+041F gives 0xC0 | 0x10 =
// D0, then 0x80 | 0x1F = 9F.
void AppendUtf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::map<std::string, std::string> BaseEnvironment() {
    std::map<std::string, std::string> env;
    for (const char* name : {"PATH", "HOME", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        if (const char* value = getenv(name)) env[name] = value;
    }
    if (!env.count("PATH")) env["PATH"] = "/usr/local/bin:/usr/bin:/bin";
    env["LANG"] = "C.UTF-8";
    env["LC_ALL"] = "C.UTF-8";
    env["TERM"] = "xterm";
    return env;
}

}  // namespace

// Owns the emulator; VtScreen belongs to Vt and goes with it. The output callback keeps `this`, so
// the object must stay at one address, which the unique_ptr in Session sees to.
struct Session::Terminal {
    VTerm* Vt = nullptr;
    VTermScreen* VtScreen = nullptr;
    int Master = -1;

    Terminal(int rows, int cols, int masterFd) : Master(masterFd) {
        Vt = vterm_new(rows, cols);
        vterm_set_utf8(Vt, 1);
        VtScreen = vterm_obtain_screen(Vt);
        vterm_screen_reset(VtScreen, 1);
        // Answers to terminal queries go back to the program, as a real terminal's would.
        vterm_output_set_callback(
            Vt,
            [](const char* bytes, size_t length, void* user) {
                // Looked up for each answer, so that the -1 set by HangUp takes effect: the write
                // then fails and the answer is dropped.
                const int fd = static_cast<Terminal*>(user)->Master;
                while (length > 0) {
                    const ssize_t n = write(fd, bytes, length);
                    if (n <= 0) return;
                    bytes += n;
                    length -= static_cast<size_t>(n);
                }
            },
            this);
    }
    ~Terminal() { vterm_free(Vt); }
};

// Compared field by field, since a memcmp of the whole struct would take in padding too. Line
// speeds are not compared.
bool SameMode(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

Session::Session(Options options) {
    if (options.Program.empty()) {
        ownFolder_ = std::make_unique<TempFolder>();
        options.Program = ownFolder_->CopyProgram();
        if (options.Cwd.empty()) options.Cwd = ownFolder_->Path();
    }
    if (options.Cwd.empty()) {
        const auto slash = options.Program.rfind('/');
        // The slash is kept so that "/prog" gives "/"; without it the folder would be empty, which
        // StartOnPty takes as this process's own.
        options.Cwd = slash == std::string::npos ? "." : options.Program.substr(0, slash + 1);
    }
    cwd_ = options.Cwd;
    input_ = options.StandardInput;

    Pty pty;
    if (!OpenPty(options.Rows, options.Cols, pty)) throw std::runtime_error("openpty failed");
    master_ = pty.Master;
    // Held open for the whole session: ModeNow asks it for the mode, and the master sees no hangup
    // when the program closes its own copies.
    slave_ = pty.Slave;
    // Must come before Start, as the program may change the mode at once.
    tcgetattr(slave_, &modeBefore_);
    terminal_ = std::make_unique<Terminal>(options.Rows, options.Cols, master_);

    const int inputRead = OpenInputPipe();
    Start(options, inputRead);
    // The child has its own copy by now. Keeping this one would leave the pipe with a reader after
    // the program has gone.
    if (inputRead >= 0) close(inputRead);
}

int Session::OpenInputPipe() {
    if (input_ == Input::Terminal) return -1;
    int fds[2];
    // Without O_CLOEXEC the program would inherit the write end of its own input and never see end
    // of file after CloseInput.
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    inputWrite_ = fds[1];
    if (input_ == Input::Closed) {
        close(inputWrite_);
        inputWrite_ = -1;
    }
    return fds[0];
}

void Session::Start(const Options& options, int inputRead) {
    PtyProgram program;
    auto env = BaseEnvironment();
    // Removal comes before the additions, so a name in both UnsetEnv and Env ends up set.
    for (const auto& name : options.UnsetEnv) env.erase(name);
    for (const auto& [name, value] : options.Env) env[name] = value;
    for (const auto& [name, value] : env) program.Environment.push_back(name + "=" + value);
    program.OwnEnvironment = true;
    program.Argv = {options.Program};
    program.Argv.insert(program.Argv.end(), options.Args.begin(), options.Args.end());
    program.Cwd = cwd_;
    program.Input = inputRead;
    // The test's own signal setup must not leak into the program.
    program.DefaultSignals = true;
    pid_ = StartOnPty(Pty{master_, slave_}, program);
    if (pid_ < 0) throw std::runtime_error("fork failed");
}

Session::~Session() {
    if (pid_ > 0 && !status_.Ended) {
        // StartOnPty makes the child the leader of a group numbered as its pid, so the negative
        // number reaches its children in that group too. The second kill covers a child that has
        // not got as far as setsid yet.
        kill(-pid_, SIGKILL);
        kill(pid_, SIGKILL);
        Reap(true);
    }
    if (inputWrite_ >= 0) close(inputWrite_);
    terminal_.reset();
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
}

void Session::Send(std::string_view bytes) {
    if (input_ != Input::Terminal && inputWrite_ < 0) {
        throw std::runtime_error("keys sent after the piped input was closed");
    }
    if (input_ == Input::Terminal && master_ < 0) {
        throw std::runtime_error("keys sent after the terminal was closed");
    }
    const int fd = input_ != Input::Terminal ? inputWrite_ : master_;
    // A write may take only part of the bytes; the rest goes in the next round, and an interrupted
    // write is repeated.
    while (!bytes.empty()) {
        const ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error("cannot send keys to the program");
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    Pump(0ms);
}

void Session::CloseInput() {
    if (inputWrite_ >= 0) close(inputWrite_);
    inputWrite_ = -1;
}

void Session::Signal(int signal) {
    if (pid_ > 0 && !status_.Ended) kill(pid_, signal);
}

void Session::HangUp() {
    // The emulator has its own copy of the descriptor number, which could soon belong to another
    // open file.
    terminal_->Master = -1;
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
    master_ = -1;
    slave_ = -1;
}

bool Session::Pump(std::chrono::milliseconds wait) {
    bool got = false;
    if (master_ < 0) {
        // With no terminal left to poll, the sleep keeps the waiting loops from spinning.
        std::this_thread::sleep_for(wait);
        return got;
    }
    int timeout = static_cast<int>(wait.count());
    for (;;) {
        pollfd p = {master_, POLLIN, 0};
        const int ready = poll(&p, 1, timeout);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0 || !(p.revents & POLLIN)) return got;
        char buffer[4096];
        const ssize_t n = read(master_, buffer, sizeof buffer);
        if (n <= 0) return got;
        output_.append(buffer, static_cast<size_t>(n));
        vterm_input_write(terminal_->Vt, buffer, static_cast<size_t>(n));
        got = true;
        // Only the first piece is waited for: Pump(20ms) waits up to 20 ms for it, then takes
        // whatever else is ready and returns.
        timeout = 0;
    }
}

void Session::Reap(bool block) {
    // A pid can be waited for once; after that the number may go to another process, so a recorded
    // end is final.
    if (pid_ <= 0 || status_.Ended) return;
    int raw = 0;
    pid_t r;
    do {
        r = waitpid(pid_, &raw, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    // Without blocking, 0 means that the program still runs; an error also leaves status_ as it
    // was.
    if (r != pid_) return;
    status_.Ended = true;
    if (WIFEXITED(raw)) status_.Code = WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) status_.Signal = WTERMSIG(raw);
}

bool Session::Running() {
    Reap(false);
    return !status_.Ended;
}

bool Session::WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    Pump(0ms);
    // The condition is asked before the clock, so one that already holds succeeds even with a
    // limit of zero.
    while (!done()) {
        if (Clock::now() >= end) return false;
        if (!Running()) {
            Pump(0ms);  // the last words of a program that has ended are already there
            return done();
        }
        Pump(20ms);
    }
    return true;
}

bool Session::WaitFor(std::string_view text, std::chrono::milliseconds limit) {
    return WaitUntil(
        [&] {
            // Rows come trimmed, so a text ending in blanks is found only where something follows
            // them.
            for (const auto& row : Screen()) {
                if (row.find(text) != std::string::npos) return true;
            }
            return false;
        },
        limit);
}

bool Session::WaitQuiet(std::chrono::milliseconds quiet, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    // Quiet is counted from the call, not from earlier output: by default a silent program takes
    // 300 ms, while one that writes every 100 ms gives false after 20 s.
    auto lastOutput = Clock::now();
    for (;;) {
        const auto now = Clock::now();
        if (now - lastOutput >= quiet) return true;
        if (now >= end) return false;
        if (Pump(20ms)) lastOutput = Clock::now();
    }
}

ExitStatus Session::WaitExit(std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (Running() && Clock::now() < end) Pump(20ms);
    // Takes in what the program wrote between the last read and its end.
    Pump(0ms);
    return status_;
}

std::vector<std::string> Session::Screen() {
    Pump(0ms);
    int rows = 0, cols = 0;
    vterm_get_size(terminal_->Vt, &rows, &cols);
    std::vector<std::string> screen;
    for (int r = 0; r < rows; ++r) {
        std::string line;
        for (int c = 0; c < cols; ++c) {
            VTermScreenCell cell;
            vterm_screen_get_cell(terminal_->VtScreen, VTermPos{r, c}, &cell);
            if (cell.chars[0] == static_cast<uint32_t>(-1)) continue;  // right half of a wide one
            // A cell without a character still holds a column, so it becomes a blank and the text
            // after it keeps its place.
            if (cell.chars[0] == 0) {
                line += ' ';
                continue;
            }
            // A cell can hold a base character followed by combining marks.
            for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i) {
                AppendUtf8(line, cell.chars[i]);
            }
        }
        // On a blank row the search gives npos, and npos + 1 wraps to 0, so the whole line goes;
        // for "ab  " it gives 1 + 1 = 2.
        line.erase(line.find_last_not_of(' ') + 1);
        screen.push_back(line);
    }
    return screen;
}

std::string Session::Row(int row) {
    const auto screen = Screen();
    if (row < 1 || row > static_cast<int>(screen.size())) return {};
    return screen[static_cast<size_t>(row - 1)];
}

std::string Session::ScreenText() {
    std::string text;
    int number = 0;
    for (const auto& row : Screen()) {
        ++number;
        // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict, GCC bug 105329) on
        // " " + std::string, which it inlines into an overlapping copy that never happens.
        if (number < 10) text += ' ';
        text += std::to_string(number);
        text += '|';
        text += row;
        text += '\n';
    }
    return text;
}

// Inside the class the method's name hides the type's, hence the `struct` before it.
struct Cursor Session::Cursor() {
    Pump(0ms);
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(terminal_->Vt), &pos);
    // libvterm counts from 0, so its {14, 0} becomes {15, 1}.
    return {pos.row + 1, pos.col + 1};
}

const std::string& Session::Output() {
    Pump(0ms);
    return output_;
}

size_t Session::Count(std::string_view text) {
    const std::string& out = Output();
    size_t count = 0;
    // The search moves on by one byte, so overlapping matches count: "aa" occurs twice in "aaa".
    for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) {
        ++count;
    }
    return count;
}

termios Session::ModeNow() const {
    // Stays all zeros when there is no slave left to ask, as after HangUp.
    termios mode{};
    tcgetattr(slave_, &mode);
    return mode;
}

}  // namespace harness
