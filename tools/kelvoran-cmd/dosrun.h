// DOS programs for kelvoran-cmd: each run in a fresh, headless DOSBox.
//
// DOSBox never sees a name of ours: every file of the command is handed in under a fixed 8.3
// name in a private scratch folder (an existing file as a link, a new one under a name of its
// own that is moved to its host path after the tool ends), and the tool's own folder is
// mounted so that it finds the files it keeps beside itself. The scratch folder goes on every
// way out.
#pragma once

#include <string>
#include <vector>

// Whether the host file is a DOS executable: an MZ header, or a .COM or .EXE name whose
// content is neither ELF nor a "#!" script.
bool IsDosProgram(const std::string& host);

// One argument of a command: a file (a DOS path, with its host path) or a word handed over as
// it stands.
struct DosArgument {
    std::string Text;  // as the command gave it
    std::string Host;  // the host path of a file (of a word: the word)
    bool File = false;
};

// What a run needs beyond the command.
struct DosBox {
    std::string Binary;         // the emulator to start
    std::string Configuration;  // the user's own settings, read after ours; may be empty
};

// Runs `program` (a host path) with the arguments in a fresh DOSBox, writes the program's
// standard output to ours as it comes, converted from code page 866, and gives its exit
// status. The break key (SIGINT, SIGQUIT) and SIGTERM or SIGHUP end the emulator at once;
// this process then ends with 128 and the signal's number.
int RunDosProgram(const DosBox& dosbox, const std::string& program,
                  const std::vector<DosArgument>& arguments);
