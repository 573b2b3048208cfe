// The main menu, row by row as the menu loop writes it on a cleared screen: "" is an empty
// row. The menu loop in program.cpp takes the commands' keys.
#pragma once

inline constexpr const char* MenuLines[] = {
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
