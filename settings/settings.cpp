#include "settings/settings.h"
BoundedString<255> Dir16;
BoundedString<255> Dir32;
BoundedString<255> DirASCII;
void LoadSettings() {}
void ShowSettings() {}
