// Every host (posix, dos, testing) implements this header in its runtime.cpp.
// Ending the program.
#pragma once

#include <cstdint>

// Ends the program with an exit status, leaving the console as it was found.
[[noreturn]] void Halt(uint8_t status);

// The run-time error report: writes a line "Runtime error " followed by the error number
// to standard output and ends the program with that number as exit status.
[[noreturn]] void RuntimeError(uint16_t code);
