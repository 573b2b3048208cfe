#include "util/fileutil.h"
bool FileExists(BoundedString<79>) { return false; }
void NextPathComponent(uint8_t&, BoundedString<67>, BoundedString<67>&, bool&, bool) {}
void CreatePath(BoundedString<67>) {}
