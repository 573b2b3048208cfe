# Writes OUTPUT, a C++ source with the bytes of the DOS job runner KVRUN.EXE (IMAGE) for
# engine.cpp. Without IMAGE (the DOS build left out) the runner is empty, and the engine says so.
if(IMAGE)
  file(READ ${IMAGE} hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x..,){16})" "\\1\n    " bytes "${bytes}")
else()
  set(size 0)
  set(bytes "0")
endif()
file(WRITE ${OUTPUT} "// Written by tools/kelvoran-cmd/embed_runner.cmake from ${IMAGE}.
#include <cstddef>

extern const unsigned char RunnerImage[];
extern const std::size_t RunnerImageSize;
const unsigned char RunnerImage[] = {
    ${bytes}};
const std::size_t RunnerImageSize = ${size};
")
