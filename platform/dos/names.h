// Private to the DOS host: DOS wants its names NUL-terminated.
#pragma once

#include <cstdint>

#include "util/boundedstring.h"

template <uint16_t N>
struct DosName {
    char Text[N + 1] = {};
    explicit DosName(const BoundedString<N>& name) {
        for (uint16_t i = 0; i < name.Length(); ++i) Text[i] = name.Data()[i];
        Text[name.Length()] = '\0';
    }
};
