// POSIX-host helper for the drive view's tests: a DOS path resolved, as the tests compare it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/posix/driveview.h"

// The host file a DOS path leads to, or the status when there is none.
inline std::string Resolve(const std::string& dos, DriveLookup lookup = DriveLookup::Existing) {
    DriveTarget target;
    uint16_t status = DriveResolve(dos, lookup, target);
    if (status != 0) return "status " + std::to_string(status);
    return target.Host;
}
