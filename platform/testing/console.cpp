// The console and the end of the program, scripted: the screen is a byte string, the keyboard
// a queue, and ending the program throws ProgramEnded back to the test.
#include "platform/console.h"

#include <string>

#include "platform/runtime.h"
#include "platform/testing/world.h"

using TestPlatform::TheWorld;

namespace {

// A test whose script has run out of keys must end rather than poll for ever.
constexpr int IdlePollLimit = 1000;

// A break pressed once the keys before it were read takes effect at the next read or write.
void CheckBreak() {
    if (!TheWorld().keys.empty() && TheWorld().keys.front() == TestPlatform::BreakKey)
        TestPlatform::Break();
}

void CheckScreenWrite() {
    CheckBreak();
    uint16_t status = TestPlatform::TakeFailure(TestPlatform::Operation::ScreenWrite, "");
    if (status != 0) RuntimeError(status);
}

}  // namespace

namespace TestPlatform {

void Break() {
    World& world = TheWorld();
    world.keys.clear();
    world.screen += "^C\r\n";
    throw ProgramEnded{255};
}

}  // namespace TestPlatform

void ConsoleInit() { ++TheWorld().consoleInitCount; }

void ClearScreen() {
    CheckScreenWrite();
    ++TheWorld().clearCount;
    TheWorld().screen += '\f';
}

void WriteBytes(const char* bytes, uint16_t count) {
    CheckScreenWrite();
    TheWorld().screen.append(bytes, count);
}

bool KeyPressed() {
    CheckBreak();
    if (!TheWorld().keys.empty()) return true;
    if (++TheWorld().idlePolls >= IdlePollLimit) TestPlatform::Break();
    return false;
}

uint8_t ReadKey() {
    CheckBreak();
    auto& keys = TheWorld().keys;
    if (keys.empty()) TestPlatform::Break();
    TheWorld().idlePolls = 0;
    int key = keys.front();
    keys.pop_front();
    return static_cast<uint8_t>(key);
}

void Halt(uint8_t status) { throw TestPlatform::ProgramEnded{status}; }

void RuntimeError(uint16_t code) {
    TheWorld().screen += "Runtime error " + std::to_string(code) + "\r\n";
    // An error whose number is a multiple of 256 must not end with the status of success.
    int status = (code & 0xFF) != 0 ? (code & 0xFF) : 255;
    throw TestPlatform::ProgramEnded{status, true, code};
}
