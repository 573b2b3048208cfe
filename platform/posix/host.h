// What the POSIX host keeps between its services.
#pragma once

// Keeps argv[0] for the program's own path where /proc/self/exe is missing.
void PosixRememberArguments(int argc, char** argv);

// Gives the terminal back as it was found at start, with the default signal handling, so a
// child program meets it as the user left it; and takes it over again afterwards. The console
// keeps track of the pairing.
void PosixConsoleRelease();
void PosixConsoleRetake();
