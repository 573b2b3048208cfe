// Drive view: the DOS status of a host errno, for every service that touches files.
#pragma once

#include <cstdint>

// The DOS status for a host errno: 0 for none, 2 file not found, 3 path not found, 4 too many
// open files, 5 access denied (and anything without a closer code), and so on.
uint16_t DriveStatus(int error);
