// The working directories and the screen that shows them.
#include "settings/settings.h"

#include "app/shell.h"
#include "platform/console.h"

BoundedString<255> Dir16;
BoundedString<255> Dir32;
BoundedString<255> DirASCII;

namespace {

template <uint16_t N>
void ScreenSetting(const char* key, const BoundedString<N>& value) {
    WriteText(key);
    WriteText(value);
    WriteLineEnd();
}

}  // namespace

void ShowSettings() {
    ClearScreen();
    WriteLine("*    Настройка программы Kelvoran.exe");
    WriteLine("*    ================================");
    WriteLine("");
    WriteLine("* Каталог, где размещены исходные PCAD Файлы 16-разрядные(4.5)");
    ScreenSetting("Dir16=", Dir16);
    WriteLine("");
    WriteLine("* Каталог, где будут размещены преобразованные PCAD Файлы 32-разрядные(8.5)");
    ScreenSetting("Dir32=", Dir32);
    WriteLine("");
    WriteLine("* Каталог, где будут размещены промежуточные PCAD файлы в формате ASCII");
    ScreenSetting("DirASCII=", DirASCII);
    WriteLine("");
    WriteLine("Нажмите на Enter ....");
    WaitForKey();
}
