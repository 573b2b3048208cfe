// Any byte stream through the key decoder, with the "nothing came in time" moments, key
// reads and drops interleaved: it must never crash, and every key code it gives must be one
// a PC keyboard could give — in particular a 0 is always followed at once by a scan code.
//
// The first byte picks the terminal's character set (UTF-8 or a single-byte one). The rest
// comes in groups: a control byte, then 1 to 16 bytes fed to the decoder; the control byte's
// high bits say what happens after them (Expire, take the keys, Clear).
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/posix/driveview/charset.h"
#include "platform/posix/keys.h"

namespace {

// The scan codes the decoder may give after a 0.
bool KnownScan(uint8_t scan) {
    return scan == 0x03 || scan == 0x0E || scan == 0x0F || (scan >= 0x10 && scan <= 0x35) ||
           (scan >= 0x3B && scan <= 0x44) || (scan >= 0x47 && scan <= 0x53) ||
           (scan >= 0x78 && scan <= 0x86);
}

[[noreturn]] void Fail(const char* what, unsigned value) {
    std::fprintf(stderr, "keys fuzz: %s (%u)\n", what, value);
    std::abort();
}

void TakeAll(KeyDecoder& decoder) {
    while (decoder.HasKey()) {
        const uint8_t code = decoder.TakeKey();
        if (code != 0) continue;
        if (!decoder.HasKey()) Fail("a 0 without a scan code after it", 0);
        const uint8_t scan = decoder.TakeKey();
        if (!KnownScan(scan)) Fail("an unknown scan code", scan);
    }
}

KeyDecoder MakeDecoder(uint8_t choice) {
    static const char* const SingleByteCodesets[] = {"KOI8-R", "CP1251", "ISO-8859-5", "CP866"};
    static std::array<std::array<int16_t, 128>, 4> tables = [] {
        std::array<std::array<int16_t, 128>, 4> built;
        for (size_t i = 0; i < built.size(); ++i) built[i] = BuildInputTable(SingleByteCodesets[i]);
        return built;
    }();
    if (choice % 5 == 4) return KeyDecoder();
    return KeyDecoder(tables[choice % 5]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    KeyDecoder decoder = MakeDecoder(data[0]);
    size_t at = 1;
    while (at < size) {
        const uint8_t control = data[at++];
        size_t count = (control & 0x0F) + 1u;
        for (; count > 0 && at < size; --count) decoder.Feed(data[at++]);
        if (control & 0x10) {
            decoder.Expire();
            if (decoder.Incomplete()) Fail("still incomplete after Expire", control);
        }
        if (control & 0x20) TakeAll(decoder);
        if (control & 0x40) {
            decoder.Clear();
            if (decoder.HasKey() || decoder.Incomplete()) Fail("keys left after Clear", control);
        }
    }
    TakeAll(decoder);
    decoder.Expire();
    TakeAll(decoder);
    return 0;
}
