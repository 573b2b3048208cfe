// Private to the DOS host: starting a child program from the resident part of the image.
//
// While a child runs, the program keeps only its PSP, its environment and the resident part
// (swap*.cpp, placed first by dos/tiny.ld). The rest of the image waits in XMS, in EMS or in a
// file in the folder SwapFileName names, in that order of preference, and is brought back byte
// for byte when the child ends. With no room anywhere the child runs with the whole program
// resident.
#pragma once

#include <cstdint>

extern "C" {
// What the child is started with: its path (NUL-terminated) and its tail in the PSP form (its
// length, the text, a carriage return). Filled by the caller before SwapExecute.
extern char SwapProgram[80];
extern char SwapTail[129];
extern uint8_t SwapFirstFcb[37];
extern uint8_t SwapSecondFcb[37];

// The folder for a swap file, ending with "\", and room for the name DOS makes up in it;
// SwapFolderLength is 0 when there is no folder.
constexpr uint16_t SwapFolderLimit = 67;
extern char SwapFileName[SwapFolderLimit + 14];
extern uint16_t SwapFolderLength;

// Set when the break key was pressed while the image was being set aside or brought back.
extern volatile uint8_t SwapBreakSeen;

// Starts SwapProgram with SwapTail and waits for it to end. Gives 0 when the child ran, the
// DOS error otherwise. When the image cannot be brought back it never returns: it writes the
// run-time error line and ends the program with that status.
[[gnu::regparm(0)]] uint16_t SwapExecute();

// Gives back what the program holds for setting its image aside (its XMS block); called on the
// way out of the program.
void SwapRelease();
}
