// Where the program's screens stand, as every kind of test reads them (the terminal sessions,
// the DOS program in DOSBox, both hosts side by side): the rows of the main menu, the row the
// cursor waits on below it, and the rows of a report written under the menu with its prompt.
// All of it is worked out from the menu the program itself draws (app/menu.h), so a line
// added to the menu moves every row below it here, and the tests follow.
//
// Rows and columns count from 1, as Session::Row and the DOS runner's Screen::Row do.
#pragma once

#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "app/menu.h"
#include "harness/session.h"

namespace harness {

// --- The main menu, from the top row of a cleared screen -----------------------------------

// The menu's rows are 1 to MenuLastRow, one line of the menu each.
inline constexpr int MenuLastRow = static_cast<int>(std::size(MenuLines));

// What the menu shows on a row: "" on its empty rows and on every row below it.
constexpr const char* MenuText(int row) {
    return row >= 1 && row <= MenuLastRow ? MenuLines[row - 1] : "";
}

// The row of the menu's first written line, its title.
constexpr int FirstWrittenMenuRow() {
    int row = 1;
    while (row < MenuLastRow && std::string_view(MenuText(row)).empty()) ++row;
    return row;
}
inline constexpr int MenuTitleRow = FirstWrittenMenuRow();

// The last line of the menu: once it stands, the menu is drawn.
inline constexpr const char* MenuLastLine = MenuText(MenuLastRow);

// Where the cursor waits for the menu's key: the start of the row below the menu. A break
// there writes "^C" on that row and leaves the cursor at the start of the next.
inline constexpr Cursor AtMenu = {MenuLastRow + 1, 1};
inline constexpr Cursor AfterBreakAtMenu = {AtMenu.Row + 1, 1};

// The menu as the user reads it, from the top of the screen, written out here once: the one
// check that the program's own menu says what it should, where every row above is taken from
// that menu.
inline const std::vector<std::string> MenuAsTheUserReadsIt = {
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "   КОНВЕРТАЦИЯ ФАЙЛОВ PCAD : 16-разрядные(4.5) -> 32-разрядные(8.5)",
    "",
    "",
    "1 - Настройки",
    "2 - Информация",
    "0 - Конвертация",
    "Esc - Выход",
};

// --- A report under the menu --------------------------------------------------------------

// The prompt that ends a report and every view.
inline constexpr const char* EnterPrompt = "Нажмите на Enter ....";

// A report that a command writes under the menu without clearing it (a missing tool,
// settings a conversion refuses): an empty row, the report, an empty row, the prompt, and
// the cursor waiting below the prompt.
struct ReportRows {
    int EmptyAbove;  // between the menu and the report: the row the cursor waited on
    int First;       // the report's first row
    int Last;        // its last row
    int EmptyBelow;  // between the report and the prompt
    int Prompt;      // EnterPrompt
    Cursor Waits;    // where the key is waited for
};

// The rows of a report that takes `rows` rows: one, or more when it runs on past the 80th
// column (a line of exactly 80 characters takes two, since its line end leaves a row empty).
constexpr ReportRows ReportUnderMenu(int rows = 1) {
    const int first = AtMenu.Row + 1;
    const int last = first + rows - 1;
    return {AtMenu.Row, first, last, last + 1, last + 2, {last + 3, 1}};
}

// --- Any screen the program waits on -------------------------------------------------------

// Every screen on which the program waits for a key has the line it waits after right above
// the cursor: the menu's last line, or a prompt. A blank screen has not.
inline bool WaitsBelowALine(const std::vector<std::string>& rows, int cursorRow) {
    const int above = cursorRow - 1;
    return above >= 1 && above <= static_cast<int>(rows.size()) &&
           !rows[static_cast<size_t>(above - 1)].empty();
}

}  // namespace harness
