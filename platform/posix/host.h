// What the POSIX host keeps between its services.
#pragma once

// Keeps argv[0] for the program's own path where /proc/self/exe is missing.
void PosixRememberArguments(int argc, char** argv);
