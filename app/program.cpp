// Start-up, the main menu loop and the exit banner.
#include "app/credits.h"
#include "app/menu.h"
#include "app/shell.h"
#include "convert/convert.h"
#include "help/help.h"
#include "platform/console.h"
#include "platform/runtime.h"
#include "settings/settings.h"

uint8_t MenuKey = 0;

namespace {

constexpr uint8_t KeyEsc = 27;

void EmptyLines(uint8_t count) {
    for (uint8_t i = 0; i < count; ++i) WriteLineEnd();
}

void DrawMenu() {
    ClearScreen();
    for (const char* line : MenuLines) {
        if (*line != '\0') WriteText(line);
        WriteLineEnd();
    }
}

void WaitForKeyAvailable() {
    while (!KeyPressed()) {
    }
}

void MenuLoop() {
    // Clears an Esc left by an earlier run, which would end the loop before the menu is drawn.
    MenuKey = 0;
    while (MenuKey != KeyEsc) {
        DrawMenu();
        WaitForKeyAvailable();
        MenuKey = ReadKey();
        // When a view returns, the loop draws the menu again; a key without a command just redraws
        // it.
        if (MenuKey == '1') ShowSettings();
        if (MenuKey == '2') ShowInstructions();
        if (MenuKey == '0') StartConversion();
    }
}

void ShowExitBanner() {
    ClearScreen();
    EmptyLines(5);
    WriteLine("  Программа конвертации файлов PCAD (Kelvoran.exe)");
    WriteLine("  ................................................");
    WriteLine(CreditLine1);
    WriteLine(CreditLine2);
    EmptyLines(1);
}

}  // namespace

void WaitForKey() {
    WaitForKeyAvailable();
    ReadKey();
}

void ProgramMain() {
    ConsoleInit();
    ClearScreen();
    // HomeDir must be set before LoadSettings, since the settings file lies in that directory, and
    // before the menu, since the conversion looks for its tools there.
    FindHomeDir();
    LoadSettings();
    MenuLoop();
    ShowExitBanner();
    Halt(0);
}
