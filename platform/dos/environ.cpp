// The environment block as DOS hands it to the program.
#include "platform/environ.h"

#include "platform/dos/envblock.h"

namespace {

// The offset of the value of the entry NAME= in the environment segment, EnvironmentLimit
// when there is none. Each entry is compared and skipped with string instructions: the lookup
// is made before every child program.
uint16_t FindValue(uint16_t segment, const char* name) {
    uint16_t length = static_cast<uint16_t>(__builtin_strlen(name));
    uint32_t at = 0;
    asm volatile(
        "pushw %%es\n\t"
        "movw %[segment], %%es\n"
        "1:\n\t"
        "cmpw %[limit], %%di\n\t"
        "jae 3f\n\t"
        "cmpb $0, %%es:(%%di)\n\t"
        "je 3f\n\t"
        "movw %[name], %%si\n\t"
        "movw %[length], %%cx\n\t"
        "repe cmpsb\n\t"
        "jne 2f\n\t"
        "cmpb $0x3d, %%es:(%%di)\n\t"
        "jne 2f\n\t"
        "incw %%di\n\t"
        "jmp 4f\n"
        // Back to the byte that differed (it may be the entry's own NUL), then past the NUL.
        "2:\n\t"
        "decw %%di\n\t"
        "movw $0xffff, %%cx\n\t"
        "xorb %%al, %%al\n\t"
        "repne scasb\n\t"
        "jmp 1b\n"
        "3:\n\t"
        "movw %[limit], %%di\n"
        "4:\n\t"
        "popw %%es"
        : "+D"(at)
        : [segment] "r"(segment), [name] "b"(Offset(name)), [length] "d"(length),
          [limit] "i"(EnvironmentLimit)
        : "ax", "cx", "si", "cc", "memory");
    return static_cast<uint16_t>(at);
}

}  // namespace

void GetEnvironment(const char* name, BoundedString<255>& value) {
    value.Clear();
    uint16_t segment = EnvironmentSegment();
    if (segment == 0) return;
    uint16_t at = FindValue(segment, name);
    if (at >= EnvironmentLimit) return;
    // Measured and copied with string instructions, at most 255 bytes.
    char text[255];
    uint16_t room = static_cast<uint16_t>(EnvironmentLimit - at);
    uint32_t end = at;
    uint32_t count = room < sizeof text ? room : sizeof text;
    bool ended;
    asm volatile("pushw %%es\n\tmovw %w3, %%es\n\trepne scasb\n\tpopw %%es"
                 : "+D"(end), "+c"(count), "=@ccz"(ended)
                 : "r"(segment), "a"(0)
                 : "memory");
    uint16_t length = static_cast<uint16_t>(end - at - (ended ? 1 : 0));
    uint32_t from = at;
    uint32_t to = Offset(text);
    count = length;
    asm volatile("pushw %%ds\n\tmovw %w3, %%ds\n\trep movsb\n\tpopw %%ds"
                 : "+S"(from), "+D"(to), "+c"(count)
                 : "r"(segment)
                 : "memory");
    value.Append(text, length);
}
