#include "util/strutil.h"
void UpperCase(BoundedString<255>&) {}
void TrimRight(BoundedString<79>&) {}
void TrimLeft(BoundedString<79>&) {}
void Trim(BoundedString<255>&) {}
