// Child programs through DOS EXEC (INT 21h 4B00h).
#include "platform/exec.h"

#include "platform/dos/dos.h"
#include "platform/dos/names.h"

// Its arguments come on the stack, whatever the calling convention of the rest.
extern "C" [[gnu::regparm(0)]] uint16_t DosExecute(uint16_t programOffset, uint16_t blockOffset);

// DOS before version 3 kept no registers across EXEC, the stack pointer included, so the
// stack is taken back from a copy. Gives 0 when the child ran, the DOS error otherwise.
asm(R"(
    .text
    .globl DosExecute
DosExecute:
    pushl %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movzwl 20(%esp), %edx
    movzwl 24(%esp), %ebx
    movl %esp, DosExecuteStack
    movw $0x4b00, %ax
    int $0x21
    movw %cs, %cx
    movw %cx, %ds
    movw %cx, %es
    cli
    movw %cx, %ss
    movl DosExecuteStack, %esp
    sti
    jc 1f
    xorl %eax, %eax
1:  movzwl %ax, %eax
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    retl
    .bss
    .align 4
DosExecuteStack:
    .long 0
    .text
)");

// The paragraphs from the load segment to the top of the stack (a linker-script number).
extern "C" char DosImageParagraphs[];

namespace {

constexpr uint16_t TailLimit = 126;

// The code that only start-up runs lies above the stack; from the first child program on, its
// memory is the child's. The block is shrunk before every start: shrinking it to the size it
// already has changes nothing, and a failure only leaves the child less memory.
void ReleaseStartUpCode() {
    uint16_t paragraphs = static_cast<uint16_t>(OwnSegment() - DosPspSegment +
                                                reinterpret_cast<uintptr_t>(DosImageParagraphs));
    uint16_t ax = 0x4A00;
    asm volatile("pushw %%es\n\tmov %w1, %%es\n\tint $0x21\n\tpopw %%es"
                 : "+a"(ax)
                 : "r"(DosPspSegment), "b"(paragraphs)
                 : "cc", "memory");
}

struct [[gnu::packed]] ExecBlock {
    uint16_t Environment;  // 0: a copy of the program's own
    uint16_t TailOffset;
    uint16_t TailSegment;
    uint16_t FirstFcbOffset;
    uint16_t FirstFcbSegment;
    uint16_t SecondFcbOffset;
    uint16_t SecondFcbSegment;
};

// Fills an FCB from the next name of the tail, as the command interpreter does for the
// programs it starts; gives the offset after the name.
uint16_t ParseFcb(uint16_t at, uint8_t* fcb) {
    DosRegisters r;
    r.ax = 0x2901;
    r.si = at;
    r.di = Offset(fcb);
    Dos(r);
    return r.si;
}

}  // namespace

uint16_t CommandTailLimit() { return TailLimit; }

uint16_t Execute(const BoundedString<255>& program, const BoundedString<255>& tail) {
    ReleaseStartUpCode();
    DosName<79> path(program);
    // The tail as the child's PSP holds it: its length, the text, a carriage return.
    char text[TailLimit + 3] = {};
    uint8_t length = tail.Length() < TailLimit ? tail.Length() : TailLimit;
    text[0] = static_cast<char>(length);
    for (uint8_t i = 0; i < length; ++i) text[1 + i] = tail.Data()[i];
    text[1 + length] = '\r';
    text[2 + length] = '\0';

    uint8_t firstFcb[37] = {};
    uint8_t secondFcb[37] = {};
    uint16_t next = ParseFcb(Offset(text + 1), firstFcb);
    ParseFcb(next, secondFcb);

    uint16_t segment = OwnSegment();
    ExecBlock block = {0,       Offset(text),      segment, Offset(firstFcb),
                       segment, Offset(secondFcb), segment};
    return DosExecute(Offset(path.Text), Offset(&block));
}
