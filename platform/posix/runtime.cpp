// Ending the program on a POSIX host: the terminal is always given back first.
#include "platform/runtime.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/posix/host.h"
#include "platform/posix/lifeline.h"
#include "platform/posix/signals.h"

void Halt(uint8_t status) {
    PosixConsoleRelease();
    LetGoOfLifeline();
    fflush(nullptr);
    exit(status);
}

void RuntimeError(uint16_t code) {
    PosixConsoleRelease();
    LetGoOfLifeline();
    fflush(nullptr);
    char line[32];
    const int length = snprintf(line, sizeof line, "Runtime error %u\r\n", code);
    // The report is tried even when standard output has gone; that must not turn the end
    // into a death by SIGPIPE, which would lose the error number.
    IgnoreBrokenPipe();
    if (write(STDOUT_FILENO, line, static_cast<size_t>(length)) < 0) {
    }
    // An error whose number is a multiple of 256 must not end with the status of success.
    const int status = (code & 0xFF) != 0 ? (code & 0xFF) : 255;
    exit(status);
}
