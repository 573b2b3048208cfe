// The POSIX entry: remembers how the program was started, then runs it.
#include "app/shell.h"
#include "platform/posix/host.h"

int main(int argc, char** argv) {
    PosixRememberArguments(argc, argv);
    ProgramMain();
}
