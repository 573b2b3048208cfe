// Start-up, the main menu loop and the exit banner.
#include "app/shell.h"
#include "convert/convert.h"
#include "help/help.h"
#include "platform/console.h"
#include "platform/progpath.h"
#include "platform/runtime.h"
#include "settings/settings.h"

BoundedString<255> HomeDir;
uint8_t MenuKey = 0;

namespace {

constexpr uint8_t KeyEsc = 27;

void Line(const char* text) {
    WriteText(text);
    WriteLineEnd();
}

void EmptyLines(uint8_t count) {
    for (uint8_t i = 0; i < count; ++i) WriteLineEnd();
}

void FindHomeDir() {
    BoundedString<255> path;
    GetProgramPath(path);
    BoundedString<255> full;
    ExpandPath(path, full);
    BoundedString<67> directory;
    DirectoryPart(full, directory);
    HomeDir = directory;
}

void DrawMenu() {
    ClearScreen();
    EmptyLines(7);
    Line("   КОНВЕРТАЦИЯ ФАЙЛОВ PCAD : 16-разрядные(4.5) -> 32-разрядные(8.5)");
    EmptyLines(2);
    Line("1 - Настройки");
    Line("2 - Информация");
    Line("0 - Конвертация");
    Line("Esc - Выход");
}

void WaitForKeyAvailable() {
    while (!KeyPressed()) {
    }
}

void MenuLoop() {
    MenuKey = 0;
    while (MenuKey != KeyEsc) {
        DrawMenu();
        WaitForKeyAvailable();
        MenuKey = ReadKey();
        if (MenuKey == '1') ShowSettings();
        if (MenuKey == '2') ShowInstructions();
        if (MenuKey == '0') StartConversion();
    }
}

void ShowExitBanner() {
    ClearScreen();
    EmptyLines(5);
    Line("  Программа конвертации файлов PCAD (Kelvoran.exe)");
    Line("  ................................................");
    Line("  Переносит проекты PCAD 4.5 в PCAD 8.5 средствами самого PCAD.");
    Line("  Настройки хранятся в файле Kelvoran.ini рядом с программой.");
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
    FindHomeDir();
    LoadSettings();
    MenuLoop();
    ShowExitBanner();
    Halt(0);
}
