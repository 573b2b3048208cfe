// File and directory helpers.
#pragma once

#include <cstdint>

#include "util/boundedstring.h"

// True when the named file (cut to 79 characters) can be opened for reading and writing; it
// is closed again at once. A read-only file answers false. A failure to close it ends the
// program with the run-time error report.
bool FileExists(BoundedString<79> name);

// One step of a walk over a path split at "\": appends the component that starts at `position`
// to `prefix` (joined by "\" unless `first`), moves `position` past its "\", and clears `more` when
// the walk is over. Paths of 3 characters or fewer, and empty components, end the walk.
void NextPathComponent(uint8_t& position, BoundedString<67> pathText, BoundedString<67>& prefix,
                       bool& more, bool first);

// Makes every leading part of the path (cut to 67 characters) that ends before a "\" or at
// the end and is longer than 3 characters, from the shortest to the longest. Every failure
// passes without a word.
void CreatePath(BoundedString<67> path);
