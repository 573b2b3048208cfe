// The environment block and the program's path after it, as DOS hands them to the program.
#include "platform/environ.h"

#include "platform/dos/dos.h"
#include "platform/progpath.h"

namespace {

constexpr uint16_t EnvironmentSegmentOffset = 0x2C;
constexpr uint16_t EnvironmentLimit = 0x8000;

uint16_t EnvironmentSegment() { return PeekWord(DosPspSegment, EnvironmentSegmentOffset); }

// The offset of the byte after the NUL that ends the entry at `at`.
uint16_t SkipEntry(uint16_t segment, uint16_t at) {
    while (at < EnvironmentLimit && PeekByte(segment, at) != 0) ++at;
    return static_cast<uint16_t>(at + 1);
}

}  // namespace

void GetEnvironment(const char* name, BoundedString<255>& value) {
    value.Clear();
    uint16_t segment = EnvironmentSegment();
    if (segment == 0) return;
    for (uint16_t at = 0; at < EnvironmentLimit && PeekByte(segment, at) != 0;
         at = SkipEntry(segment, at)) {
        uint16_t i = 0;
        while (name[i] != '\0' &&
               PeekByte(segment, static_cast<uint16_t>(at + i)) == static_cast<uint8_t>(name[i])) {
            ++i;
        }
        if (name[i] != '\0' || PeekByte(segment, static_cast<uint16_t>(at + i)) != '=') continue;
        for (uint16_t v = static_cast<uint16_t>(at + i + 1);
             v < EnvironmentLimit && PeekByte(segment, v) != 0; ++v) {
            value.Append(static_cast<char>(PeekByte(segment, v)));
        }
        return;
    }
}

void GetProgramPath(BoundedString<255>& path) {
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
