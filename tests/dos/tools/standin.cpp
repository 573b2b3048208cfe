// A stand-in for PDIFOUT.EXE and PDIFIN.EXE: "NAME INPUT OUTPUT" copies INPUT to OUTPUT.
//
// Every run appends "NAME tail" to C:\TEST\TOOLS.LOG and "NAME LOAD LARGEST" to C:\TEST\MEM.LOG:
// the bytes of conventional memory DOS gave this program when it loaded it, and the largest block
// still free while it runs. When the variable KVSNAP is set it also appends the text screen,
// after a line "=== NAME", to C:\TEST\SNAP.LOG. When KVKEY is set it asks the BIOS once whether
// a key is waiting before it copies, as a tool that watches the keyboard does (CTRLBRK.EXE can
// press Ctrl-Break there).
#include "tests/dos/tools/tools.h"

namespace {

void AppendLine(const char* file, const char* first, const char* second, const char* third) {
    uint16_t handle = tools::OpenAppend(file);
    if (handle == 0) return;
    tools::Write(handle, first);
    tools::Write(handle, second);
    tools::Write(handle, third);
    tools::Write(handle, "\r\n");
    tools::Close(handle);
}

// The DOS memory blocks, one line each: segment, owner, paragraphs and the owner's name.
void RecordBlocks() {
    uint16_t listSegment;
    uint16_t listOffset;
    asm volatile("int $0x21\n\tmov %%es, %0\n\tpushw %%ds\n\tpopw %%es"
                 : "=r"(listSegment), "=b"(listOffset)
                 : "a"(static_cast<uint16_t>(0x5200))
                 : "cc", "memory");
    uint16_t block = PeekWord(listSegment, static_cast<uint16_t>(listOffset - 2));
    uint16_t handle = tools::OpenAppend("C:\\TEST\\MEM.LOG");
    if (handle == 0) return;
    for (uint8_t guard = 0; guard < 100; ++guard) {
        uint8_t kind = PeekByte(block, 0);
        uint16_t owner = PeekWord(block, 1);
        uint16_t size = PeekWord(block, 3);
        char line[64];
        char number[11];
        uint8_t at = 0;
        const uint32_t values[] = {block, owner, static_cast<uint32_t>(size) * 16};
        for (uint32_t value : values) {
            tools::Number(value, number);
            for (char* c = number; *c != '\0'; ++c) line[at++] = *c;
            line[at++] = ' ';
        }
        for (uint16_t i = 0; i < 8; ++i) {
            char c = static_cast<char>(
                PeekByte(static_cast<uint16_t>(owner - 1), static_cast<uint16_t>(8 + i)));
            if (c < ' ') break;
            line[at++] = c;
        }
        line[at++] = '\r';
        line[at++] = '\n';
        tools::Write(handle, line, at);
        if (kind != 'M') break;
        block = static_cast<uint16_t>(block + size + 1);
    }
    tools::Close(handle);
}

void RecordMemory(const char* name) {
    // PSP offset 2 holds the end of the block DOS gave the program at load time.
    uint16_t end = PeekWord(DosPspSegment, 2);
    uint32_t load = static_cast<uint32_t>(static_cast<uint16_t>(end - DosPspSegment)) * 16;
    DosRegisters r;
    r.ax = 0x4800;
    r.bx = 0xFFFF;
    Dos(r);
    uint32_t largest = static_cast<uint32_t>(r.bx) * 16;
    char numbers[24];
    tools::Number(load, numbers);
    uint16_t at = tools::Length(numbers);
    numbers[at++] = ' ';
    tools::Number(largest, numbers + at);
    AppendLine("C:\\TEST\\MEM.LOG", name, " ", numbers);
    if (tools::HasVariable("KVMCB")) RecordBlocks();
}

bool Copy(const char* from, const char* to) {
    uint16_t input = tools::OpenRead(from);
    if (input == 0) return false;
    uint16_t output = tools::Create(to);
    if (output == 0) {
        tools::Close(input);
        return false;
    }
    char buffer[512];
    for (;;) {
        uint16_t got = tools::Read(input, buffer, sizeof buffer);
        if (got == 0) break;
        tools::Write(output, buffer, got);
    }
    tools::Close(input);
    tools::Close(output);
    return true;
}

}  // namespace

extern "C" [[noreturn]] void DosEntry() {
    char name[16];
    tools::ProgramName(name);
    char tail[128];
    tools::CommandTail(tail);
    AppendLine("C:\\TEST\\TOOLS.LOG", name, "", tail);
    RecordMemory(name);
    if (tools::HasVariable("KVSNAP")) {
        uint16_t handle = tools::OpenAppend("C:\\TEST\\SNAP.LOG");
        if (handle != 0) {
            tools::Write(handle, "=== ");
            tools::Write(handle, name);
            tools::Write(handle, "\r\n");
            tools::DumpScreen(handle);
            tools::Close(handle);
        }
    }
    if (tools::HasVariable("KVKEY")) {
        DosRegisters key;
        key.ax = 0x0100;
        DosInterrupt<0x16>(key);
    }
    char* words[2];
    if (tools::SplitWords(tail, words, 2) != 2 || !Copy(words[0], words[1])) {
        tools::Print(name);
        tools::Print(": nothing converted\r\n");
        DosExit(1);
    }
    tools::Print(name);
    tools::Print(": done\r\n");
    DosExit(0);
}
