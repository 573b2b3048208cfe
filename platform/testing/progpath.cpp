// The testing host's platform/progpath.h: the program path a test set in the world.
#include "platform/progpath.h"

#include <algorithm>

#include "platform/testing/world.h"

void GetProgramPath(BoundedString<255>& path) {
    const std::string& text = TestPlatform::TheWorld().ProgramPath;
    path.Clear();
    path.Append(text.data(), static_cast<uint16_t>(std::min<size_t>(text.size(), 255)));
}
