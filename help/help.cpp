// The two pages of instructions.
#include "help/help.h"

#include "app/credits.h"
#include "app/shell.h"
#include "platform/console.h"

namespace {

// The subdirectory lines stand on both pages.
const char AsciiLine[] = "         ASCII\\  - промежуточные файлы(в ASCII-кодах)";
const char V16Line[] = "         V16\\    - файлы 16-разрядной версии (4.5)";
const char V32Line[] = "         V32\\    - файлы 32-разрядной версии (8.5)";

// Section A: how to set the program up. Its letter, and the second letter of the word for
// "necessary" on row 20, are Latin letters, as the page has always shown them.
const char* const SetUpPage[] = {
    "  Программа конвертации файлов PCAD (версии : 4.5 -> 8.5)",
    CreditLine1,
    CreditLine2,
    "",
    "    Как использовать эту программу (Kelvoran.exe)",
    "    ==============================",
    "A. Настройка",
    "   ---------",
    "1. Нужно в том же каталоге, что и ЭТА программа, расположить",
    "   программы :",
    "      PDIFIN.exe (из PCAD версии 8.5)",
    "      PDIFOUT.exe (из PCAD версии 4.5)",
    "2. Запустить ЭТУ программу и выйти из нее",
    "3. В том же каталоге, что и эта программа, появятся ПодКаталоги :",
    AsciiLine,
    V16Line,
    V32Line,
    "4. В том же каталоге, что и эта программа, есть файл Kelvoran.ini,",
    "   где хранится информация о каталогах, используемых программой Kelvoran",
    "   Если нeобходимо, отредактируйте его содержание любым текстовым",
    "   редактором (но это НЕ обязательно)",
    "",
    "Нажмите на Enter ....",
};

// Section B: how to run a conversion; its letter is Latin too.
const char* const WorkPage[] = {
    "    Как использовать эту программу",
    "    ==============================",
    "",
    "B. Работа",
    "   ------",
    "1. Нужно очистить ПодКаталоги :",
    AsciiLine,
    V16Line,
    V32Line,
    "2. Нужно скопировать PCAD файлы 16-ти разрядной версии (4.5) в ПодКаталог :",
    V16Line,
    "3. \"Снять\" атрибуты ReadOnly, Hidden, System со всех файлов в ПодКаталоге :",
    V16Line,
    "4. Запустить ЭТУ программу (Kelvoran.exe)",
    "5. Выбрать меню \"Конвертация\" (клавиша \"0\")",
    "6. По окончанию конвертации в ПодКаталоге V32\\ будут находиться",
    "   преобразованные PCAD файлы 32-разрядной версии (8.5).",
    "   В ПодКаталоге ASCII\\ будут находиться PCAD файлы в текстовом формате",
    "",
    "Нажмите на Enter ....",
};

template <uint16_t N>
void ShowPage(const char* const (&rows)[N]) {
    ClearScreen();
    for (const char* row : rows) WriteLine(row);
    WaitForKey();
}

}  // namespace

void ShowInstructions() {
    ShowPage(SetUpPage);
    ShowPage(WorkPage);
}
