// SCREEN FILE: writes the characters of the text screen into FILE, as code page 866 text.
#include "tests/dos/programs/programs.h"

extern "C" [[noreturn]] void DosEntry() {
    char tail[128];
    programs::CommandTail(tail);
    char* words[1];
    if (programs::SplitWords(tail, words, 1) != 1) {
        programs::Print("usage: SCREEN FILE\r\n");
        DosExit(2);
    }
    uint16_t handle = programs::Create(words[0]);
    if (handle == 0) DosExit(1);
    programs::DumpScreen(handle);
    programs::Close(handle);
    DosExit(0);
}
