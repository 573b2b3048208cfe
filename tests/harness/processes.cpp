/*
 * Takes snapshots of /proc and answers questions from them: Processes reads the numbered folders
 * through ReadProcess, and the other lookups filter that list or, as Alive does, read a single
 * entry. The two waiting functions take a fresh snapshot on every round until the answer comes or
 * 20 seconds pass. Nothing is kept between calls, so a pid may be gone by the time the caller uses
 * it.
 */
#include "harness/processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace harness {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A /proc file as far as it can be read. A process that ends meanwhile makes the read fail
// (ESRCH): that gives what was read by then, where a stream buffer would throw.
std::string Contents(const std::string& path) {
    std::string text;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[4096];
    for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, got);
    close(fd);
    return text;
}

// Reads /proc/<pid>: false when the process went meanwhile.
bool ReadProcess(pid_t pid, Process& process) {
    const std::string folder = "/proc/" + std::to_string(pid);
    const std::string stat = Contents(folder + "/stat");
    // The name may itself hold spaces and parentheses, so it runs from the first '(' to the last
    // ')': "7 (a) b) S 1 7" gives the name "a) b", then state S, parent 1 and group 7.
    const size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) return false;
    process.Pid = pid;
    process.Name = stat.substr(open + 1, close - open - 1);
    std::istringstream fields(stat.substr(close + 1));
    fields >> process.State >> process.Parent >> process.Group;
    process.CommandLine = Contents(folder + "/cmdline");
    return true;
}

bool Live(const Process& process) { return process.State != 'Z' && process.State != 'X'; }

}  // namespace

std::vector<Process> Processes() {
    std::vector<Process> processes;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return processes;
    while (dirent* entry = readdir(proc)) {
        // atoi gives 0 for entries that are not numbers, such as "self", and the test for pid > 0
        // drops them.
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        Process process;
        if (pid > 0 && ReadProcess(pid, process)) processes.push_back(process);
    }
    closedir(proc);
    return processes;
}

std::vector<pid_t> LiveMembers(pid_t group) {
    std::vector<pid_t> members;
    for (const Process& process : Processes()) {
        if (process.Group == group && Live(process)) members.push_back(process.Pid);
    }
    return members;
}

bool GroupEnds(pid_t group) {
    // A group without any process counts as ended on the first round.
    for (auto end = Clock::now() + 20s; Clock::now() < end; std::this_thread::sleep_for(20ms)) {
        if (LiveMembers(group).empty()) return true;
    }
    return false;
}

pid_t ChildNamed(pid_t parent, const std::string& name) {
    for (auto end = Clock::now() + 20s; Clock::now() < end; std::this_thread::sleep_for(10ms)) {
        pid_t found = -1;
        for (const Process& process : Processes()) {
            if (process.Parent == parent && process.Name == name) found = process.Pid;
        }
        if (found > 0) return found;
    }
    return -1;
}

bool Alive(pid_t pid) {
    Process process;
    return ReadProcess(pid, process) && process.State != 'Z';
}

std::vector<pid_t> ProcessesNaming(const std::string& text) {
    std::vector<pid_t> found;
    for (const Process& process : Processes()) {
        // NULs separate the arguments, so a text with a space matches only inside one argument.
        if (process.CommandLine.find(text) != std::string::npos) found.push_back(process.Pid);
    }
    return found;
}

}  // namespace harness
