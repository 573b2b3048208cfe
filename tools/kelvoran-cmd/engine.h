// kelvoran-cmd's engine: one long-lived, headless DOSBox that runs many DOS tools, one job at a
// time, through the job runner KVRUN.EXE (tools/kelvoran-cmd/runner/, embedded in
// kelvoran-cmd).
//
// The engine's folder holds what DOSBox sees and writes: `c/` is drive C:, the served drive
// view mounted there or a tree the caller lays out before each job (DOSBox is made to read it
// anew for every job: the runner's RESCAN); `y/` is drive Y:,
// with the runner and two pipes of ours: CHAN, through which the jobs (and the keys a tool asks
// for) go in, and OUT, through which the tools' output and status come back (a pipe wakes its
// reader at once, where a pseudo-terminal hands what is written to a kernel worker first, often
// on another processor; their names go once the runner has opened them); `home/` is DOSBox's
// home; `dosbox.conf` its settings, `dosbox.log` what it says. Its [autoexec] mounts C: and Y:,
// sets TEMP and TMP, runs the user's [autoexec] lines and then starts the runner, which thus
// finds (and hands every tool) DOS as those lines left it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct EngineSettings {
    std::string Binary;             // the DOSBox to start
    std::string UserConfiguration;  // the user's own DOSBox settings, read after ours; may be empty
    // The lines of its [autoexec] (autoexec.h), run after C: and Y: are mounted and before the
    // runner starts, so that what they set and load is the machine every tool finds.
    std::vector<std::string> UserAutoexec;
    // The DOS path that TEMP and TMP name unless those lines set them; empty for none.
    std::string Temp;
};

struct Engine {
    pid_t Pid = -1;    // DOSBox, the leader of its own process group
    int Channel = -1;  // OUT, for reading: non-blocking, closed on exec
    int Input = -1;    // CHAN, for writing: the same
    std::string Folder;
    int Exit = -1;      // readable once DOSBox has ended, where the system has such a descriptor
    bool Busy = false;  // a job is under way, or was broken off before its status came
};

// Starts DOSBox in `folder` (an existing private folder of ours) and waits until the runner is
// ready, which takes about as long as a DOSBox start (0.7 s). False, with a one-line reason and
// nothing left running, when it cannot be had, and at once when the lifeline ends or `wake`
// (-1: none) having become readable, `stop` says yes.
bool StartEngine(const EngineSettings& settings, const std::string& folder, Engine& engine,
                 std::string& error, int lifeline = -1, int wake = -1,
                 const std::function<bool()>& stop = nullptr);

// A tool run: DOS texts in code page 866.
struct Job {
    std::string Directory;  // the tool's current directory ("C:\PCAD\V16"); at most 67 characters
    std::string Program;    // the tool's full DOS path; at most 79 characters
    std::string Tail;       // the command tail as DOS gives it (" IN.PCB OUT.PCB"); at most 126
    // Whether DOSBox reads drive C: anew (RESCAN) before the tool: false only where nothing on
    // it changed since the last job but through DOSBox itself, or only the folders in Forget
    // (DOS paths, a line each), which it then reads again alone.
    bool Rescan = true;
    std::string Forget = "";
};

struct JobResult {
    int Code = -1;  // the exit status (0-255), or 256 + the DOS error when the tool did not start
    int Type = 0;   // how it ended: 0 normal, 1 Ctrl-C, 2 critical error, 3 stayed resident
    bool Clean = true;  // DOS left as the tool found it: no memory kept, no program resident
    bool Lost = false;  // DOSBox ended or the channel broke; the engine is good for nothing more
    bool Interrupted = false;  // `stop` said so: the tool may still run; stop the engine
    bool Refused = false;      // a field too long, or with a TAB, CR, LF or NUL in it: not sent
};

// Runs a job and passes the tool's output (standard output and error, code page 866 bytes, the
// status marker left out) to `output` in order, as it comes. Returns at the tool's end, when
// DOSBox is lost, or when `wake` (a non-blocking descriptor, such as a signal's self-pipe; -1
// for none), having become readable, gets a yes from `stop`. A tool that is not Clean leaves
// DOS changed for the tools after it: start a fresh engine.
//
// While the tool runs, what it asks for and what it showed otherwise than on its standard
// output go to `request`, in order with its output: "KB" it waits for a BIOS key (answer four
// hexadecimal digits, the BIOS key word, and a line end), "KD" for a character of its standard
// input, "KL" for a line of it (the keys as typed, up to Enter), "KR" for a line read from
// handle 0 (the edited line, CR and LF), "S" whether a key is waiting ("1" or "0" and a line
// end); "V" with two digits and 80 bytes: a row of the text screen that it wrote straight into
// video memory. The answers go in with SendToTool. `stop`, when given, reads from `wake` what
// it takes; without it `wake` is drained. The end of the lifeline (-1: none) breaks the job off
// as a yes from `stop` does. `beat`, when given, is called after each second without output.
JobResult RunJob(Engine& engine, const Job& job,
                 const std::function<void(const char*, std::size_t)>& output, int wake,
                 const std::function<bool()>& stop,
                 const std::function<void(std::string_view)>& request = nullptr, int lifeline = -1,
                 const std::function<void()>& beat = nullptr);

// Sends the tool what it asked for (see RunJob). False when the channel is gone, or takes
// nothing for two seconds.
bool SendToTool(Engine& engine, std::string_view bytes);

// Ends DOSBox: it asks the runner to end where it can and waits up to a second, then kills the
// process group, reaps it and closes the channel. Does nothing the second time.
void StopEngine(Engine& engine);
