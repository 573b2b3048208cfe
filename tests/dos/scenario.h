// A scenario: the keys a user presses, what lies beside the program when it starts, and the
// screens that must be seen, as plain data. One list of them drives the DOS program's own test
// and the test that runs both hosts side by side; the screens every host shows alike are
// built here from the harness's screen model (harness/screen.h).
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
    std::vector<std::string> Keys;  // named as in harness/keys.h
    // Beside the program when it starts; nothing but the program by default.
    std::string Settings = {};             // a settings file (UTF-8); "" for none
    bool Tools = false;                    // files named PDIFIN.EXE and PDIFOUT.EXE
    std::vector<std::string> Inputs = {};  // file names in V16
    // The screens the DOS program must show, "{HOME}" standing for its folder: each time it
    // takes a key from the keyboard (an extended key is one take, its two codes come from one
    // BIOS read), and after its end. A scenario without them is only compared across hosts.
    std::vector<ExpectedScreen> AtKeys = {};
    ExpectedScreen Final = {};
    int ExitStatus = 0;
    // Whether both hosts run it side by side, and the name it has there where not its own.
    bool BothHosts = true;
    std::string BothHostsName = {};
};

// Test names and failure messages show a scenario by its name.
inline void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.Name; }

// The scenarios with screens, for the DOS program's own test.
std::vector<Scenario> DosScenarios();
// The scenarios both hosts run, each under its name there.
std::vector<Scenario> BothHostsScenarios();

// Puts the program into a DOS folder ("C:\" or "C:\KELVORAN\") with what the scenario has
// beside it.
void InstallScenario(Machine& machine, const Scenario& scenario, const std::string& home);

// Adds a failure to the running test for every difference; `where` names the screen.
void ExpectScreen(const Screen& seen, const ExpectedScreen& expected, const std::string& where);

// Checks every screen of a run and its exit status against the scenario, for the program in
// the DOS folder `home`.
void ExpectScenario(const Outcome& outcome, const Scenario& scenario, const std::string& home);

// The screens every host shows alike.
ExpectedScreen MenuScreen();
ExpectedScreen MenuWithReport(const std::string& reportLine);
ExpectedScreen ExitBanner();
// The settings screen of a program in `home` (DOS form, ending with "\"), with the values in
// effect: the defaults but where `values` gives others.
ExpectedScreen SettingsScreen(const std::string& home, const harness::SettingValues& values = {});
ExpectedScreen FirstInstructionPage();
ExpectedScreen SecondInstructionPage();

}  // namespace dosbox
