// The DOS entry: start-up (dos/start.cpp) comes here with the segments, the stack and the
// uninitialised data set up; the program takes its vectors, then runs.
#include "app/shell.h"
#include "platform/dos/host.h"

extern "C" START_UP_ONLY [[noreturn]] void DosEntry() {
    TakeVectors();
    ProgramMain();
}
