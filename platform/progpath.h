// Every host (posix, dos, testing) implements this header in its progpath.cpp.
// The program's own path.
#pragma once

#include "util/boundedstring.h"

// The path of the running program file in DOS form, as the system gives it; empty where the
// system gives none.
void GetProgramPath(BoundedString<255>& path);
