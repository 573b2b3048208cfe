// The conversion run: every plain file of Dir16 through PDIFOUT.EXE and PDIFIN.EXE.
#pragma once

#include <cstdint>

#include "util/boundedstring.h"

// The number of the file shown last in the current run, from 1.
extern int32_t FileCounter;

// The command text of the current tool run, without the interpreter's switch.
extern BoundedString<255> ToolCommand;

// Checks that both tools lie in HomeDir (PDIFIN.EXE first) and runs the conversion, or
// reports the first one missing below the menu.
void StartConversion();

// Converts every plain file of Dir16, with numbered progress, and waits for a key at the end.
void RunConversion();

// Runs one command through the interpreter named by COMSPEC, with the tail "/C " and the
// command. Nothing of its outcome is examined.
void RunTool(const BoundedString<255>& command);
