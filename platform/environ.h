// Every host (posix, dos, testing) implements this header in its environ.cpp.
// The program's environment.
#pragma once

#include "util/boundedstring.h"

// The value of a variable by its exact upper-case name, from the first matching entry;
// empty when it is not set.
void GetEnvironment(const char* name, BoundedString<255>& value);
