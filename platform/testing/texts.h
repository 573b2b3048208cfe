// Private to the testing host and the tests: bounded strings and std::string, the bytes alone.
#pragma once

#include <string>

#include "util/boundedstring.h"

template <uint16_t N>
std::string Text(const BoundedString<N>& text) {
    return std::string(text.Data(), text.Length());
}

// The text cut to the capacity, as every bounded string assignment cuts.
template <uint16_t N>
BoundedString<N> Make(const std::string& text) {
    BoundedString<N> result;
    result.Append(text.data(), static_cast<uint16_t>(text.size()));
    return result;
}
