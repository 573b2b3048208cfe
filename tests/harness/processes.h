// The processes of this machine as /proc shows them, for tests that follow a program's
// children: who runs, in which process group, under which parent.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace harness {

struct Process {
    pid_t Pid = 0;
    pid_t Parent = 0;
    pid_t Group = 0;
    char State = 0;           // 'Z' for a zombie waiting to be reaped, 'X' for a dead one
    std::string Name;         // the short command name /proc/<pid>/stat gives
    std::string CommandLine;  // the arguments, each ended by a NUL
};

// Every process that runs now (or has just ended and is not reaped yet).
std::vector<Process> Processes();

// The processes of a process group that still run (zombies waiting to be reaped do not).
std::vector<pid_t> LiveMembers(pid_t group);
// Waits until the group has no live process left; true when it came to that.
bool GroupEnds(pid_t group);
// The pid of a child of `parent` running `name`, or -1 (waits a while for it to appear).
pid_t ChildNamed(pid_t parent, const std::string& name);
// True while the process runs (a zombie does not).
bool Alive(pid_t pid);
// The processes running now whose command line mentions `text`.
std::vector<pid_t> ProcessesNaming(const std::string& text);

}  // namespace harness
