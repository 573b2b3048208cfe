// Every host (posix, dos, testing) implements this header in its exec.cpp.
// Child programs.
#pragma once

#include <cstdint>

#include "util/boundedstring.h"

// Hands the system back what the program took over at start-up (on DOS the interrupt
// vectors; on a terminal the terminal mode and the signal handling), or takes it over again.
// Called in pairs around every child program.
void SwapVectors();

// The longest command tail the host hands a child without cutting it.
uint16_t CommandTailLimit();

// Starts a program file with a command tail and waits until it ends. The child inherits the
// environment, the current drive and directory, and the console. A tail longer than
// CommandTailLimit() is cut; so is a program path longer than the host takes (79 characters
// on DOS). Gives the status of the start (0 when the child ran).
uint16_t Execute(const BoundedString<255>& program, const BoundedString<255>& tail);
