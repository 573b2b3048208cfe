// The testing host's platform/exec.h: child programs are logged and played by a test's handler.
#include "platform/exec.h"

#include <string>

#include "platform/testing/texts.h"
#include "platform/testing/world.h"

using TestPlatform::TheWorld;

namespace {

// As far as DOS hands a program path to a child.
constexpr size_t ProgramPathLimit = 79;

}  // namespace

void SwapVectors() {
    TestPlatform::World& world = TheWorld();
    ++world.SwapCount;
    world.VectorsHandedBack = !world.VectorsHandedBack;
}

uint16_t CommandTailLimit() { return TheWorld().CommandTailLimit; }

uint16_t Execute(const BoundedString<255>& program, const BoundedString<255>& tail) {
    TestPlatform::World& world = TheWorld();
    std::string programText = Text(program).substr(0, ProgramPathLimit);
    std::string tailText = Text(tail).substr(0, world.CommandTailLimit);
    world.ExecuteLog.push_back({programText, tailText, world.VectorsHandedBack});
    uint16_t status = TestPlatform::TakeFailure(TestPlatform::Operation::Execute, "");
    if (status != 0) return status;
    // Copied first: a handler may replace itself.
    TestPlatform::ExecuteHandler handler = world.Handler;
    return handler ? handler(programText, tailText) : 0;
}
