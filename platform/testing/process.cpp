// The environment, the program's own path and child programs, scripted.
#include <algorithm>
#include <string>

#include "platform/environ.h"
#include "platform/exec.h"
#include "platform/progpath.h"
#include "platform/testing/world.h"

using TestPlatform::TheWorld;

namespace {

// As far as DOS hands a program path to a child.
constexpr size_t ProgramPathLimit = 79;

std::string Text(const BoundedString<255>& text) { return std::string(text.Data(), text.Length()); }

}  // namespace

// The name must match exactly, including case, and the first match wins. A missing variable gives
// an empty value, the same as one set to nothing. Values are cut to the 255 characters the string
// holds.
void GetEnvironment(const char* name, BoundedString<255>& value) {
    value.Clear();
    for (const auto& [key, text] : TheWorld().environment) {
        if (key == name) {
            value.Append(text.data(), static_cast<uint16_t>(std::min<size_t>(text.size(), 255)));
            return;
        }
    }
}

void GetProgramPath(BoundedString<255>& path) {
    const std::string& text = TheWorld().programPath;
    path.Clear();
    path.Append(text.data(), static_cast<uint16_t>(std::min<size_t>(text.size(), 255)));
}

// Each call flips the state, so two calls restore it. Execute logs the state it finds, which lets
// a test check that the swap surrounded the child.
void SwapVectors() {
    TestPlatform::World& world = TheWorld();
    ++world.swapCount;
    world.vectorsHandedBack = !world.vectorsHandedBack;
}

uint16_t CommandTailLimit() { return TheWorld().commandTailLimit; }

uint16_t Execute(const BoundedString<255>& program, const BoundedString<255>& tail) {
    TestPlatform::World& world = TheWorld();
    // Both texts are cut before logging, so the log and the handler see what a child would
    // receive.
    std::string programText = Text(program).substr(0, ProgramPathLimit);
    std::string tailText = Text(tail).substr(0, world.commandTailLimit);
    // Logged before the injected failure, so a failed start is recorded too.
    world.executeLog.push_back({programText, tailText, world.vectorsHandedBack});
    uint16_t status = TestPlatform::TakeFailure(TestPlatform::Operation::Execute, "");
    if (status != 0) return status;
    // Copied first: a handler may replace itself.
    TestPlatform::ExecuteHandler handler = world.executeHandler;
    // Without a handler the child counts as started successfully.
    return handler ? handler(programText, tailText) : 0;
}
