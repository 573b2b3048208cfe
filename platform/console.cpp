// Shared code on the console.h services of every host: the writes built on WriteBytes.
#include "platform/console.h"

void WriteText(const char* text) {
    WriteBytes(text, static_cast<uint16_t>(__builtin_strlen(text)));
}

void WriteChar(char c) { WriteBytes(&c, 1); }

void WriteNumber(int32_t value, uint8_t width) {
    char digits[12];
    uint8_t count = 0;
    // Work on the magnitude as unsigned so the most negative value needs no special case.
    uint32_t magnitude =
        value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    do {
        digits[sizeof digits - 1 - count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) digits[sizeof digits - 1 - count++] = '-';
    for (uint8_t pad = count; pad < width; ++pad) WriteChar(' ');
    WriteBytes(digits + sizeof digits - count, count);
}

void WriteLineEnd() { WriteBytes("\r\n", 2); }

void WriteLine(const char* text) {
    WriteText(text);
    WriteLineEnd();
}
