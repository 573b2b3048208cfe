// The POSIX entry: remembers how the program was started, answers --help and --version, then
// runs it.
#include "app/shell.h"
#include "platform/posix/host.h"

int main(int argc, char** argv) {
    PosixRememberArguments(argc, argv);
    PosixAnswerArguments(argc, argv);
    ProgramMain();
}
