// The testing host's platform/runtime.h: ending the program throws ProgramEnded back to the test.
#include "platform/runtime.h"

#include <string>

#include "platform/testing/world.h"

void Halt(uint8_t status) { throw TestPlatform::ProgramEnded{status}; }

void RuntimeError(uint16_t code) {
    TestPlatform::TheWorld().Screen += "Runtime error " + std::to_string(code) + "\r\n";
    // An error whose number is a multiple of 256 must not end with the status of success.
    int status = (code & 0xFF) != 0 ? (code & 0xFF) : 255;
    throw TestPlatform::ProgramEnded{status, true, code};
}
