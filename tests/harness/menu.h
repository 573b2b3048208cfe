// The screen lines nearly every end-to-end test waits for, and the moves it starts and ends with.
// The menu's own rows, MenuLastLine among them, are in harness/screen.h.
#pragma once

#include "harness/screen.h"
#include "harness/session.h"

namespace harness {

// The last line of a conversion run, where the program waits for Enter.
inline constexpr const char* DoneLine = "Процесс закончен. Нажмите на Enter ....";

// Waits until the menu stands complete and the program waits for keys.
void StartMenu(Session& s);
// Waits for the menu, leaves it with Esc and expects exit status 0.
void LeaveMenu(Session& s);
// Waits until the program ends and expects it to have exited with `code`.
void ExpectExitCode(Session& s, int code);
// At a "Нажмите на Enter" prompt: Enter back to the menu, then as LeaveMenu.
void LeaveFromPrompt(Session& s);

}  // namespace harness
