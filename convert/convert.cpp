#include "convert/convert.h"
void StartConversion() {}
void RunConversion() {}
void RunTool(const BoundedString<255>&) {}
