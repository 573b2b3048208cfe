/*
 * Holds the exit banner's credit texts; the version is joined in at compile time.
 */
#include "app/credits.h"

#include "app/version.h"

const char CreditLine1[] = "  Авторы : разработчики Kelvoran";
const char CreditLine2[] = "  Версия " KELVORAN_VERSION " для MS-DOS и терминалов POSIX, 2026";
