// Every host (posix, dos, testing) implements this header in its dirsearch.cpp.
// Directory search: the entries of a directory that match a pattern and an attribute mask.
//
// The mask 20h yields plain files only (read-only and archive files included; directories,
// the volume label, hidden and system files left out). Entries come in the order the
// directory holds them. The search is never read into memory whole, and it goes on
// correctly when child programs have run between two of its calls.
#pragma once

#include <cstdint>

#include "util/boundedstring.h"

constexpr uint8_t AttrReadOnly = 0x01;
constexpr uint8_t AttrHidden = 0x02;
constexpr uint8_t AttrSystem = 0x04;
constexpr uint8_t AttrVolume = 0x08;
constexpr uint8_t AttrDirectory = 0x10;
constexpr uint8_t AttrArchive = 0x20;

struct DirSearch {
    alignas(8) uint8_t State[128] = {};  // the host's own search state
    BoundedString<12> Name;              // the DOS name of the entry found
};

// Starts a search for a pattern such as "C:\PCAD\V16\*.*". Status 0 when an entry was found
// (its name in search.Name); non-zero (18 no more files, 3 path not found, ...) otherwise.
uint16_t FindFirst(const BoundedString<79>& pattern, uint8_t attributes, DirSearch& search);

// Takes the next entry of the same search, with the same statuses.
uint16_t FindNext(DirSearch& search);
