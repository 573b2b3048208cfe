// The run's processes on one processor (processor.h).
#include "platform/posix/processor.h"

#include <sched.h>
#include <signal.h>

namespace {

// What the program could use before its run was kept on one processor; inherited by what it
// forks, so that a tool started by any of them gets it back.
cpu_set_t before;
volatile sig_atomic_t kept = 0;

}  // namespace

void KeepRunOnOneProcessor() {
    if (kept) return;
    const int here = sched_getcpu();
    if (here < 0 || sched_getaffinity(0, sizeof before, &before) != 0) return;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(here, &one);
    kept = sched_setaffinity(0, sizeof one, &one) == 0 ? 1 : 0;
}

void ToolRunsAnywhere() {
    if (kept) sched_setaffinity(0, sizeof before, &before);
}

// Also from the handler of SIGCHLD: a system call alone.
void LetRunAnywhere() {
    ToolRunsAnywhere();
    kept = 0;
}
