#include "app/credits.h"

const char CreditLine1[] = "  Авторы : разработчики Kelvoran";
const char CreditLine2[] = "  Версия 1.0 для MS-DOS и терминалов POSIX, 2026";
