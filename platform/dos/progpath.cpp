// The program's own path, which DOS 3 and later put after the environment block.
#include "platform/progpath.h"

#include "platform/dos/envblock.h"
#include "platform/startonly.h"

START_UP_ONLY void GetProgramPath(BoundedString<255>& path) {
    path.Clear();
    uint16_t segment = EnvironmentSegment();
    if (segment == 0 || (DosVersion() & 0xFF) < 3) return;
    uint16_t at = 0;
    while (at < EnvironmentLimit && PeekByte(segment, at) != 0) at = SkipEntry(segment, at);
    // An empty environment still has its closing NUL; then comes a count of strings, then
    // the path.
    ++at;
    if (at >= EnvironmentLimit || PeekWord(segment, at) == 0) return;
    for (at = static_cast<uint16_t>(at + 2); at < EnvironmentLimit && PeekByte(segment, at) != 0;
         ++at) {
        path.Append(static_cast<char>(PeekByte(segment, at)));
    }
}
