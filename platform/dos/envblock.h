// Private to the DOS host: the layout of the environment block, shared by environ.cpp and
// progpath.cpp.
#pragma once

#include <cstdint>

#include "platform/dos/dos.h"

// The block ends at the first empty entry, and never lies beyond 32 KiB.
constexpr uint16_t EnvironmentLimit = 0x8000;

// The segment of the program's environment block, from its PSP; 0 when it has none.
inline uint16_t EnvironmentSegment() {
    constexpr uint16_t environmentSegmentOffset = 0x2C;
    return PeekWord(DosPspSegment, environmentSegmentOffset);
}

// The offset of the byte after the NUL that ends the entry at `at`.
inline uint16_t SkipEntry(uint16_t segment, uint16_t at) {
    while (at < EnvironmentLimit && PeekByte(segment, at) != 0) ++at;
    return static_cast<uint16_t>(at + 1);
}
