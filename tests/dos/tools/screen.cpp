// SCREEN FILE: writes the characters of the text screen into FILE, as code page 866 text.
#include "tests/dos/tools/tools.h"

extern "C" [[noreturn]] void DosEntry() {
    char tail[128];
    tools::CommandTail(tail);
    char* words[1];
    if (tools::SplitWords(tail, words, 1) != 1) {
        tools::Print("usage: SCREEN FILE\r\n");
        DosExit(2);
    }
    uint16_t handle = tools::Create(words[0]);
    if (handle == 0) DosExit(1);
    tools::DumpScreen(handle);
    tools::Close(handle);
    DosExit(0);
}
