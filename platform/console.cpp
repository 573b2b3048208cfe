// Shared code on the console.h services of every host: the writes built on WriteBytes.
#include "platform/console.h"

void WriteChar(char c) { WriteBytes(&c, 1); }

void WriteNumber(int32_t value, uint8_t width) {
    // The digits fill the field from its right end and blanks the rest, so that a field up to
    // its size goes out in one write; a wider one takes its extra blanks first.
    char field[24];
    uint8_t at = sizeof field;
    // Work on the magnitude as unsigned so the most negative value needs no special case.
    uint32_t magnitude =
        value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    do {
        field[--at] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) field[--at] = '-';
    for (uint8_t extra = sizeof field; extra < width; ++extra) WriteChar(' ');
    while (at > 0 && sizeof field - at < width) field[--at] = ' ';
    WriteBytes(field + at, static_cast<uint8_t>(sizeof field - at));
}
