// The testing host's platform/environ.h: the variables a test set in the world.
#include "platform/environ.h"

#include <algorithm>

#include "platform/testing/world.h"

void GetEnvironment(const char* name, BoundedString<255>& value) {
    value.Clear();
    for (const auto& [key, text] : TestPlatform::TheWorld().Environment) {
        if (key == name) {
            value.Append(text.data(), static_cast<uint16_t>(std::min<size_t>(text.size(), 255)));
            return;
        }
    }
}
