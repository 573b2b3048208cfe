// The two pages of instructions, through a real terminal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness/menu.h"
#include "harness/screen.h"
#include "harness/session.h"

namespace {

using harness::LeaveMenu;
using harness::MenuLastLine;
using harness::Session;
using harness::StartMenu;

const std::string Ascii = "         ASCII\\  - промежуточные файлы(в ASCII-кодах)";
const std::string V16 = "         V16\\    - файлы 16-разрядной версии (4.5)";
const std::string V32 = "         V32\\    - файлы 32-разрядной версии (8.5)";

// Rows 2 and 3 of the first page are credit lines of the program's own; nullptr stands for them.
const std::vector<const char*> SetUpPage = {
    "  Программа конвертации файлов PCAD (версии : 4.5 -> 8.5)",
    nullptr,
    nullptr,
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
    Ascii.c_str(),
    V16.c_str(),
    V32.c_str(),
    "4. В том же каталоге, что и эта программа, есть файл Kelvoran.ini,",
    "   где хранится информация о каталогах, используемых программой Kelvoran",
    "   Если н"
    "e"
    "обходимо, отредактируйте его содержание любым текстовым",
    "   редактором (но это НЕ обязательно)",
    "",
    "Нажмите на Enter ....",
};

const std::vector<const char*> WorkPage = {
    "    Как использовать эту программу",
    "    ==============================",
    "",
    "B. Работа",
    "   ------",
    "1. Нужно очистить ПодКаталоги :",
    Ascii.c_str(),
    V16.c_str(),
    V32.c_str(),
    "2. Нужно скопировать PCAD файлы 16-ти разрядной версии (4.5) в ПодКаталог :",
    V16.c_str(),
    "3. \"Снять\" атрибуты ReadOnly, Hidden, System со всех файлов в ПодКаталоге :",
    V16.c_str(),
    "4. Запустить ЭТУ программу (Kelvoran.exe)",
    "5. Выбрать меню \"Конвертация\" (клавиша \"0\")",
    "6. По окончанию конвертации в ПодКаталоге V32\\ будут находиться",
    "   преобразованные PCAD файлы 32-разрядной версии (8.5).",
    "   В ПодКаталоге ASCII\\ будут находиться PCAD файлы в текстовом формате",
    "",
    "Нажмите на Enter ....",
};

// Characters, not bytes, as the screen counts them.
size_t Columns(const std::string& utf8) {
    size_t count = 0;
    for (unsigned char c : utf8) count += (c & 0xC0) != 0x80;
    return count;
}

void ExpectPage(Session& s, const std::vector<const char*>& page) {
    const auto screen = s.Screen();
    for (size_t row = 0; row < page.size(); ++row) {
        if (page[row] == nullptr) {
            EXPECT_FALSE(screen[row].empty()) << "credit line on row " << row + 1;
            EXPECT_LE(Columns(screen[row]), 79u);
        } else {
            EXPECT_EQ(screen[row], page[row]) << "row " << row + 1;
        }
    }
    for (size_t row = page.size(); row < screen.size(); ++row)
        EXPECT_EQ(screen[row], "") << "row " << row + 1;
    EXPECT_EQ(s.Cursor(), (harness::Cursor{static_cast<int>(page.size()) + 1, 1}));
}

// Waits until the page under `heading` stands complete.
void WaitForPage(Session& s, const char* heading) {
    ASSERT_TRUE(s.WaitFor(heading)) << s.ScreenText();
    ASSERT_TRUE(s.WaitQuiet());
}

TEST(Instructions, BothPagesStandOnTheirRowsAndTwoKeysLeadBack) {
    Session s;
    StartMenu(s);
    s.Send("2");
    WaitForPage(s, "A. Настройка");
    ExpectPage(s, SetUpPage);
    // Row lengths as the pages have always had them, and the Latin letters among the Cyrillic.
    EXPECT_EQ(Columns(s.Row(1)), 57u);
    EXPECT_EQ(Columns(s.Row(19)), 72u);
    EXPECT_EQ(s.Row(7).substr(0, 1), "A");
    EXPECT_NE(s.Row(20).find("н"
                             "e"
                             "обх"),
              std::string::npos);

    s.Send(" ");  // any key turns the page
    WaitForPage(s, "B. Работа");
    ExpectPage(s, WorkPage);
    EXPECT_EQ(Columns(s.Row(10)), 75u);
    EXPECT_EQ(Columns(s.Row(12)), 75u);
    EXPECT_EQ(s.Row(4).substr(0, 1), "B");

    s.Send("\r");
    ASSERT_TRUE(s.WaitFor(MenuLastLine)) << s.ScreenText();
    EXPECT_EQ(s.Output().find('\a'), std::string::npos) << "the pages ring no bell";
    LeaveMenu(s);
}

TEST(Instructions, AnExtendedKeyOnTheFirstPageOnlyFlashesTheSecond) {
    // F1 is 0 and then its scan code: the first page takes the 0, the second page the scan
    // code at once, and the menu then waits as usual.
    Session s;
    StartMenu(s);
    s.Send("2");
    WaitForPage(s, "A. Настройка");
    s.Send("\x1bOP");
    StartMenu(s);
    EXPECT_NE(s.Output().find("B. "), std::string::npos) << "the second page was drawn";
    EXPECT_TRUE(s.Running());
    EXPECT_EQ(s.Row(harness::MenuTitleRow).find("КОНВЕРТАЦИЯ"), 3u);
    LeaveMenu(s);
}

}  // namespace
