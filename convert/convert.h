// The conversion run: every plain file of Dir16 through PDIFOUT.EXE and PDIFIN.EXE.
#pragma once

#include "util/boundedstring.h"

// Checks that both tools lie in HomeDir (PDIFIN.EXE first) and runs the conversion, or
// reports the first one missing below the menu.
void StartConversion();

// Converts every plain file of Dir16, with numbered progress, and waits for a key at the end.
void RunConversion();

// Runs one command through the interpreter named by COMSPEC, with the tail "/C " and the
// command. Nothing of its outcome is examined.
void RunTool(const BoundedString<255>& command);
