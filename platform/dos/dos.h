// Private to the DOS host: real-mode DOS and BIOS calls for code compiled with g++ -m16 in the tiny
// model.
//
// Code, data and stack share one 64 KiB segment (CS = DS = ES = SS), so a pointer's low 16 bits
// are its offset in that segment. Memory of other segments (the PSP, the environment, the BIOS
// data area, the text screen) is reached through FS, which the compiler never uses.
#pragma once

#include <cstddef>
#include <cstdint>

// Set by the start-up code before anything else runs.
extern "C" uint16_t DosPspSegment;

// The registers handed to and taken back from a software interrupt.
struct DosRegisters {
    uint16_t ax = 0;
    uint16_t bx = 0;
    uint16_t cx = 0;
    uint16_t dx = 0;
    uint16_t si = 0;
    uint16_t di = 0;
    bool carry = false;
    bool zero = false;
};

// Raises interrupt N with the registers given; DS and ES point at the program's own segment.
template <uint8_t N>
inline void DosInterrupt(DosRegisters& r) {
    uint16_t ax = r.ax, bx = r.bx, cx = r.cx, dx = r.dx, si = r.si, di = r.di;
    bool carry, zero;
    asm volatile("int %[n]"
                 : "+a"(ax), "+b"(bx), "+c"(cx), "+d"(dx), "+S"(si), "+D"(di), "=@ccc"(carry),
                   "=@ccz"(zero)
                 : [n] "i"(N)
                 : "cc", "memory");
    r.ax = ax;
    r.bx = bx;
    r.cx = cx;
    r.dx = dx;
    r.si = si;
    r.di = di;
    r.carry = carry;
    r.zero = zero;
}

inline void Dos(DosRegisters& r) { DosInterrupt<0x21>(r); }

// The offset of an object in the program's segment.
inline uint16_t Offset(const void* p) {
    return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(p));
}

// The segment of the program itself.
inline uint16_t OwnSegment() {
    uint16_t segment;
    asm volatile("mov %%ds, %0" : "=r"(segment));
    return segment;
}

inline uint8_t PeekByte(uint16_t segment, uint16_t offset) {
    uint8_t value;
    asm volatile("mov %w1, %%fs\n\tmovb %%fs:(%k2), %0"
                 : "=q"(value)
                 : "r"(segment), "r"(static_cast<uint32_t>(offset))
                 : "memory");
    return value;
}

inline uint16_t PeekWord(uint16_t segment, uint16_t offset) {
    uint16_t value;
    asm volatile("mov %w1, %%fs\n\tmovw %%fs:(%k2), %0"
                 : "=r"(value)
                 : "r"(segment), "r"(static_cast<uint32_t>(offset))
                 : "memory");
    return value;
}

inline void PokeWord(uint16_t segment, uint16_t offset, uint16_t value) {
    asm volatile("mov %w0, %%fs\n\tmovw %w2, %%fs:(%k1)"
                 :
                 : "r"(segment), "r"(static_cast<uint32_t>(offset)), "r"(value)
                 : "memory");
}

// An interrupt vector as segment and offset.
struct FarPointer {
    uint16_t offset = 0;
    uint16_t segment = 0;
};

inline FarPointer GetVector(uint8_t number) {
    FarPointer vector;
    uint16_t ax = static_cast<uint16_t>(0x3500 | number);
    uint16_t bx;
    uint16_t es;
    asm volatile(
        "int $0x21\n\t"
        "mov %%es, %1\n\t"
        "pushw %%ds\n\t"
        "popw %%es"
        : "+a"(ax), "=r"(es), "=b"(bx)
        :
        : "cc", "memory");
    vector.offset = bx;
    vector.segment = es;
    return vector;
}

inline void SetVector(uint8_t number, FarPointer vector) {
    uint16_t ax = static_cast<uint16_t>(0x2500 | number);
    asm volatile(
        "pushw %%ds\n\t"
        "mov %w1, %%ds\n\t"
        "int $0x21\n\t"
        "popw %%ds"
        : "+a"(ax)
        : "r"(vector.segment), "d"(vector.offset)
        : "cc", "memory");
}

// The DOS version, major number in the low byte.
inline uint16_t DosVersion() {
    DosRegisters r;
    r.ax = 0x3000;
    Dos(r);
    return r.ax;
}

[[noreturn]] inline void DosExit(uint8_t status) {
    uint16_t ax = static_cast<uint16_t>(0x4C00 | status);
    asm volatile("int $0x21" : : "a"(ax) : "memory");
    __builtin_unreachable();
}
