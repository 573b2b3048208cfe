// A scenario: the keys a user presses and the screens that must be seen, as plain data, so the
// same list can drive the program on every host.
#pragma once

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "harness/settingsfile.h"
#include "tests/dos/dosbox.h"

namespace dosbox {

// The rows of a screen that must read exactly so (from 1; "" for a blank row); with
// OthersBlank every row not listed must be blank. A CursorRow of 0 leaves the cursor unchecked.
struct ExpectedScreen {
    std::vector<std::pair<int, std::string>> Rows;
    bool OthersBlank = true;
    int CursorRow = 0;
    int CursorColumn = 1;
};

struct Scenario {
    std::string Name;
    std::vector<std::string> Keys;
    // The screen each time the program takes a key from the keyboard; an extended key is one
    // take (its two codes come from one BIOS read).
    std::vector<ExpectedScreen> AtKeys;
    ExpectedScreen Final;
    int ExitStatus = 0;
};

// Test names and failure messages show a scenario by its name.
inline void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.Name; }

// Adds a failure to the running test for every difference; `where` names the screen.
void ExpectScreen(const Screen& seen, const ExpectedScreen& expected, const std::string& where);

// Runs the keys of a scenario and checks every screen and the exit status.
void ExpectScenario(const Outcome& outcome, const Scenario& scenario);

// The screens every host shows alike.
ExpectedScreen MenuScreen();
ExpectedScreen MenuWithReport(const std::string& reportLine);
ExpectedScreen ExitBanner();
// The settings screen of a program in `home` (DOS form, ending with "\"), with the values in
// effect: the defaults but where `values` gives others.
ExpectedScreen SettingsScreen(const std::string& home, const harness::SettingValues& values = {});

}  // namespace dosbox
