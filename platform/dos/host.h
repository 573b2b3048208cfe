// Private to the DOS host: what the DOS host services share among themselves.
#pragma once

#include <cstdint>

#include "platform/startonly.h"

// Set by the Ctrl-Break (INT 1Bh) and Ctrl-C (INT 23h) handlers; nothing else happens in them.
extern "C" volatile uint8_t DosBreakFlag;

// Acts on a pressed break key: drops the waiting keys, writes "^C" and a line end and ends the
// program with exit status 255. Does nothing when the break key has not been pressed.
void CheckBreak();

// Writes out the screen text that is still held back; a failed write ends the program with the
// run-time error report. Called before anything else can show, read or clear the screen.
void FlushOutput();

// Writes bytes to standard output; false when DOS does not take them all.
bool WriteStandardOutput(const char* bytes, uint16_t count);

// The program's handlers (runtime.cpp): Ctrl-Break and Ctrl-C only leave a mark, a critical
// error is answered "fail".
extern "C" void DosBreakHandler();
extern "C" void DosCriticalErrorHandler();

// Installs the program's handlers for Ctrl-Break, Ctrl-C and critical errors, keeping the
// vectors it takes over as found, for the way out and around every child program.
void TakeVectors();

// Hands back the vectors as found at start if the program's own are in place: the way out.
void GiveBackVectors();
