// The main menu, row by row as the menu loop writes it on a cleared screen: "" is an empty
// row. The menu loop in program.cpp takes the commands' keys.
//
// Each file that includes this has a copy of its own (a constant at namespace scope), in that
// file's character set: code page 866 in the program, UTF-8 in the tests that read it.
#pragma once

constexpr const char* MenuLines[] = {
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
