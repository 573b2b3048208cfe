// The testing host's platform/console.h: the screen is a byte string, the keyboard a queue.
#include "platform/console.h"

#include "platform/runtime.h"
#include "platform/testing/world.h"

using TestPlatform::TheWorld;

namespace {

// A test whose script has run out of keys must end rather than poll for ever.
constexpr int IdlePollLimit = 1000;

// The break key: the waiting keys dropped, "^C" written, the program ended with status 255.
[[noreturn]] void Break() {
    TestPlatform::World& world = TheWorld();
    world.Keys.clear();
    world.Screen += "^C\r\n";
    throw TestPlatform::ProgramEnded{255};
}

// A break pressed once the keys before it were read takes effect at the next read or write.
void CheckBreak() {
    if (!TheWorld().Keys.empty() && TheWorld().Keys.front() == TestPlatform::BreakKey) Break();
}

void CheckScreenWrite() {
    CheckBreak();
    uint16_t status = TestPlatform::TakeFailure(TestPlatform::Operation::ScreenWrite, "");
    if (status != 0) RuntimeError(status);
}

}  // namespace

void ConsoleInit() { ++TheWorld().ConsoleInitCount; }

void ClearScreen() {
    CheckScreenWrite();
    ++TheWorld().ClearCount;
    TheWorld().Screen += '\f';
}

void WriteBytes(const char* bytes, uint16_t count) {
    CheckScreenWrite();
    TheWorld().Screen.append(bytes, count);
}

bool KeyPressed() {
    CheckBreak();
    if (!TheWorld().Keys.empty()) return true;
    if (++TheWorld().IdlePolls >= IdlePollLimit) Break();
    return false;
}

uint8_t ReadKey() {
    CheckBreak();
    auto& keys = TheWorld().Keys;
    if (keys.empty()) Break();
    TheWorld().IdlePolls = 0;
    int key = keys.front();
    keys.pop_front();
    return static_cast<uint8_t>(key);
}
