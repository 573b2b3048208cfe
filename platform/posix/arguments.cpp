// The command line of the POSIX program: the menu takes no arguments, but a user who asks the
// way GNU tools are asked gets an answer, and nothing is made beside the program for it.
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "app/version.h"
#include "platform/posix/driveview/hostpath.h"
#include "platform/posix/host.h"

namespace {

// A write may take only part of the text, so each round resumes at the first byte not yet written.
// An error or a zero result drops the rest without a report, and the caller's exit status stands.
void WriteOut(int fd, const std::string& text) {
    for (size_t done = 0; done < text.size();) {
        ssize_t wrote = write(fd, text.data() + done, text.size() - done);
        if (wrote <= 0) return;
        done += static_cast<size_t>(wrote);
    }
}

// The result is for display only: when the program's path comes back empty, a phrase that fits the
// help text takes the folder's place.
std::string ProgramFolder() {
    const std::string file = PosixProgramFile();
    return file.empty() ? "the program's own folder" : FolderOf(file);
}

std::string Usage() {
    return "Usage: kelvoran [--help | --version]\n"
           "Converts PCAD 4.5 (16-bit) design files to PCAD 8.5 (32-bit): a full-screen menu\n"
           "runs PDIFOUT.EXE and then PDIFIN.EXE, kept beside the program, on every file of a\n"
           "folder.\n"
           "\n"
           "The settings file Kelvoran.ini and the folders it names (V16, V32 and ASCII unless\n"
           "changed there) are kept in the program's folder, and made there at the first start:\n"
           "  " +
           ProgramFolder() +
           "\n"
           "The tools are run through the command interpreter that COMSPEC names; on a POSIX\n"
           "system that is kelvoran-cmd, which runs DOS tools in DOSBox.\n"
           "\n"
           "  --help     show this text and end\n"
           "  --version  show the version and end\n";
}

}  // namespace

// Returns only when no argument was given; otherwise it ends the process, with 0 after an answer
// or 2 after an unknown argument.
void PosixAnswerArguments(int argc, char** argv) {
    if (argc < 2) return;
    // Every argument is checked before one is answered, so "--help --bad" prints just the error.
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument != "--help" && argument != "--version") {
            WriteOut(STDERR_FILENO, "kelvoran: unknown argument '" + std::string(argument) +
                                        "' (the menu takes none; see kelvoran --help)\n");
            std::exit(2);
        }
    }
    // The first argument alone picks the answer: "--version --help" prints the version. The loop
    // above let just these two spellings through, so the other branch needs no test.
    if (std::string_view(argv[1]) == "--help") {
        WriteOut(STDOUT_FILENO, Usage());
    } else {
        WriteOut(STDOUT_FILENO, std::string("kelvoran ") + KELVORAN_VERSION + "\n");
    }
    std::exit(0);
}
