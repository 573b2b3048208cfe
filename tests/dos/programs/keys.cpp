// KEYS [/S] KEY...: puts keys into the BIOS keyboard buffer, each KEY four hex digits, the
// scan code and the character code (011B is Esc, 1C0D Enter, 3B00 F1). Up to 15 fit.
//
// With /S it stays resident and, each time a program takes a key from the BIOS (INT 16h
// function 00h or 10h), first writes the text screen into C:\TEST\KEYnn.TXT (01, 02, ...): the
// screen as the user sees it when pressing that key.
#include "tests/dos/programs/programs.h"

extern "C" {
FarPointer KeysOldVector;
void KeysInterrupt16();
void KeysSnapshot();
}

// The hook runs on the stack of whoever called INT 16h; the snapshot gets this program's own
// segments and stack.
asm(R"(
    .text
    .code16
    .globl KeysInterrupt16
KeysInterrupt16:
    cmp $0x00, %ah
    je 1f
    cmp $0x10, %ah
    je 1f
    ljmp *%cs:KeysOldVector
1:
)" PROGRAM_CALL_ON_OWN_STACK(KeysSnapshot) R"(
    ljmp *%cs:KeysOldVector
    .code16gcc
)");

namespace {

uint8_t SnapshotCount = 0;

uint8_t HexDigit(char c) {
    if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
    return 0xFF;
}

bool ParseKey(const char* word, uint16_t& key) {
    key = 0;
    for (uint8_t i = 0; i < 4; ++i) {
        uint8_t digit = HexDigit(word[i]);
        if (digit == 0xFF) return false;
        key = static_cast<uint16_t>((key << 4) | digit);
    }
    return word[4] == '\0';
}

bool PutKey(uint16_t key) {
    DosRegisters r;
    r.ax = 0x0500;
    r.cx = key;
    DosInterrupt<0x16>(r);
    return (r.ax & 0xFF) == 0;
}

}  // namespace

extern "C" void KeysSnapshot() {
    ++SnapshotCount;
    char name[] = "C:\\TEST\\KEY00.TXT";
    name[11] = static_cast<char>('0' + SnapshotCount / 10 % 10);
    name[12] = static_cast<char>('0' + SnapshotCount % 10);
    uint16_t handle = programs::Create(name);
    if (handle == 0) return;
    programs::DumpScreen(handle);
    programs::Close(handle);
}

extern "C" [[noreturn]] void DosEntry() {
    char tail[128];
    programs::CommandTail(tail);
    char* words[20];
    uint8_t count = programs::SplitWords(tail, words, 20);
    bool resident = false;
    for (uint8_t i = 0; i < count; ++i) {
        if ((words[i][0] == '/' || words[i][0] == '-') && (words[i][1] | 0x20) == 's' &&
            words[i][2] == '\0') {
            resident = true;
            continue;
        }
        uint16_t key;
        if (!ParseKey(words[i], key)) {
            programs::Print("KEYS: not a key: ");
            programs::Print(words[i]);
            programs::Print("\r\n");
            DosExit(2);
        }
        if (!PutKey(key)) {
            programs::Print("KEYS: the keyboard buffer is full\r\n");
            DosExit(1);
        }
    }
    if (!resident) DosExit(0);

    programs::StayResident(0x16, KeysInterrupt16, KeysOldVector);
}
