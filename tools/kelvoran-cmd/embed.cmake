# Writes OUTPUT, a C++ source that defines NAME (the bytes of the file IMAGE) and NAMESize (their
# count), for engine.cpp. Without IMAGE (the DOS job runner where the DOS build was left out) it
# holds no bytes, and the engine says so.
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
file(WRITE ${OUTPUT} "// Written by tools/kelvoran-cmd/embed.cmake from ${IMAGE}.
#include <cstddef>

extern const unsigned char ${NAME}[];
extern const std::size_t ${NAME}Size;
const unsigned char ${NAME}[] = {
    ${bytes}};
const std::size_t ${NAME}Size = ${size};
")
