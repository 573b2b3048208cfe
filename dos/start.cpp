// Start-up of a tiny-model DOS program, and the few routines the compiler may call on its own.
//
// DOS enters with CS:IP and SS:SP as the header gives them (both relative to the load segment,
// which is the one segment of the program) and DS = ES = the PSP. The start-up puts the
// start-up-only code in its place, refuses CPUs older than the 80386, points every segment
// register at the program, zeroes the uninitialised data, gives back to DOS all memory beyond
// the start-up-only code and calls DosEntry().
#include <cstddef>
#include <cstdint>

extern "C" {
uint16_t DosPspSegment;
[[noreturn]] void DosEntry();
extern const char DosCpuMessage[];
[[gnu::section(".rodata.startonly")]] const char DosCpuMessage[] =
    "Для этой программы нужен процессор 80386 или новее.\r\n$";
}

// DOS enters with SS:SP on a small stack above everything. The first instructions (8086 code)
// move the start-up-only code from where the file put it, right after the data, up to where it
// was linked, above the stack; the two may overlap, so the copy runs from the end down.
asm(R"(
    .section .text.start,"ax",@progbits
    .code16
    .globl _start
    .type _start, @function
_start:
    mov %es, %bx
    push %cs
    pop %ds
    push %cs
    pop %es
    mov $DosStartOnlyLastLoaded, %si
    mov $DosStartOnlyLast, %di
    mov $DosStartOnlySize, %cx
    std
    rep movsb
    cld
    jmp DosStartUp
    .size _start, . - _start
    .code16gcc
    .text
)");

// The rest runs once, from the start-up-only code. The 386 test runs before the first 32-bit
// instruction: FLAGS bits 12-15 always read 1 on an 8086 or 80186 and always 0 on an 80286 in
// real mode. BX holds the PSP throughout.
asm(R"(
    .section .text.startonly,"ax",@progbits
    .code16
    .type DosStartUp, @function
DosStartUp:
    pushf
    pop %dx
    mov %dx, %ax
    and $0x0fff, %ax
    push %ax
    popf
    pushf
    pop %ax
    and $0xf000, %ax
    cmp $0xf000, %ax
    je 1f
    mov %dx, %ax
    or $0xf000, %ax
    push %ax
    popf
    pushf
    pop %ax
    push %dx
    popf
    test $0xf000, %ax
    jnz 2f
1:  mov $DosCpuMessage, %dx
    mov $0x09, %ah
    int $0x21
    mov $0x4c01, %ax
    int $0x21
2:  mov %cs, %ax
    cli
    mov %ax, %ss
    movl $DosStackTop, %esp
    sti
    xorl %edi, %edi
    mov $DosBssStart, %di
    xorl %ecx, %ecx
    mov $DosBssEnd, %cx
    sub %di, %cx
    xor %al, %al
    rep stosb
    mov %bx, DosPspSegment
    mov %cs, %ax
    sub %bx, %ax
    add $DosStartUpParagraphs, %ax
    mov %bx, %es
    mov %ax, %bx
    mov $0x4a, %ah
    int $0x21
    push %ds
    pop %es
    xorl %eax, %eax
    xorl %ebx, %ebx
    xorl %ecx, %ecx
    xorl %edx, %edx
    xorl %esi, %esi
    xorl %edi, %edi
    xorl %ebp, %ebp
    calll DosEntry
    .size DosStartUp, . - DosStartUp
    .code16gcc
    .text
)");

// The compiler may call these for block copies and fills even in freestanding code.
extern "C" {

// Four bytes a step, then the rest: the copies of texts run for every tool started.
void* memcpy(void* destination, const void* source, size_t count) {
    void* d = destination;
    size_t rest = count & 3;
    count >>= 2;
    asm volatile("rep movsl\n\tmov %3, %%ecx\n\trep movsb"
                 : "+D"(d), "+S"(source), "+c"(count)
                 : "r"(rest)
                 : "memory");
    return destination;
}

size_t strlen(const char* text) {
    const char* end = text;
    size_t count = ~size_t{0};
    asm volatile("repne scasb" : "+D"(end), "+c"(count) : "a"(0) : "cc", "memory");
    return static_cast<size_t>(end - text) - 1;
}

void* memmove(void* destination, const void* source, size_t count) {
    if (destination <= source) return memcpy(destination, source, count);
    char* d = static_cast<char*>(destination) + count - 1;
    const char* s = static_cast<const char*>(source) + count - 1;
    asm volatile("std\n\trep movsb\n\tcld" : "+D"(d), "+S"(s), "+c"(count) : : "memory");
    return destination;
}

void* memset(void* destination, int value, size_t count) {
    void* d = destination;
    asm volatile("rep stosb" : "+D"(d), "+c"(count) : "a"(value) : "memory");
    return destination;
}

int memcmp(const void* first, const void* second, size_t count) {
    const unsigned char* a = static_cast<const unsigned char*>(first);
    const unsigned char* b = static_cast<const unsigned char*>(second);
    for (size_t i = 0; i < count; ++i) {
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    }
    return 0;
}
}
