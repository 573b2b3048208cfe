/* A tiny-model MZ program: a 32-byte EXE header followed by one segment holding code and data;
   the uninitialised data and the stack follow in memory only. Everything is addressed from
   offset 0 of the load segment, so the header needs no relocations: CS and SS are 0 relative
   to the load segment, IP is _start and SP the top of a stack for the first instructions.

   Code that only start-up runs goes last, above the stack:

       [PSP][resident code and data][uninitialised data][stack][start-up-only code]

   The file holds it right after the resident data; the first instructions move it up to where
   it was linked. Once start-up is over the program gives that memory back to DOS (before the
   first child program), so every tool it starts gets it. Nothing resident may call into it or
   take an address in it, except the calls that run start-up itself: dos/startonly_check.cpp
   checks that on every link. */

OUTPUT_FORMAT(binary)
OUTPUT_ARCH(i386)
ENTRY(_start)

DosHeaderSize = 32;
DosStackSize = 8192;
/* The stack of the instructions before the start-up code has set up the real one. */
DosEntryStackSize = 512;

SECTIONS
{
    /* The header's address lies outside the segment so that it overlaps nothing; only its
       place in the file (0) matters. */
    .header 0x100000 : AT(0)
    {
        SHORT(0x5A4D)                            /* "MZ" */
        SHORT(DosFileSize % 512)                 /* bytes in the last 512-byte page */
        SHORT((DosFileSize + 511) / 512)         /* pages in the file */
        SHORT(0)                                 /* relocations */
        SHORT(DosHeaderSize / 16)                /* header paragraphs */
        SHORT(DosExtraParagraphs)                /* paragraphs needed beyond the file */
        SHORT(0xFFFF)                            /* paragraphs wanted: all; start-up shrinks */
        SHORT(0)                                 /* SS */
        SHORT(DosEntryStackTop)                  /* SP */
        SHORT(0)                                 /* checksum */
        SHORT(_start)                            /* IP */
        SHORT(0)                                 /* CS */
        SHORT(0x1C)                              /* relocation table */
        SHORT(0)                                 /* overlay */
        LONG(0)
    }

    /* Listed before the resident code so that its patterns take their sections first; its
       address is the top of the stack, worked out further down. Every entry names the object
       it comes from, since functions of an anonymous namespace may share their names. */
    .startonly DosStackTop : AT(DosHeaderSize + DosImageEnd)
    {
        DosStartOnlyStart = .;
        /* The CPU check, the segments, the uninitialised data, the first shrink. */
        *start.cpp.o(.text.startonly .rodata.DosCpuMessage)
        *platform/dos/runtime.cpp.o(.text.DosEntry)
        /* HomeDir from the program's own path. */
        *app/program.cpp.o(.text._ZN12_GLOBAL__N_111FindHomeDirEv)
        *app/path.cpp.o(.text._Z10ExpandPath* .text._Z13DirectoryPart* .text._ZN12_GLOBAL__N_1*)
        *platform/dos/environ.cpp.o(.text._Z14GetProgramPath*)
        *platform/dos/file.cpp.o(.text._Z15GetCurrentDrive* .text._Z19GetCurrentDirectory*)
        /* The settings file: written with the defaults, read, its directories made. */
        *settings/settings.cpp.o(.text._Z12LoadSettingsv .text._ZN12_GLOBAL__N_111FileSetting*
                                 .text._ZN12_GLOBAL__N_111TakeSetting* .text._ZN12_GLOBAL__N_18FileLine*)
        /* The blank values (defaults, text files) that start-up copies from. */
        *settings/settings.cpp.o(.rodata)
        *platform/textfile.cpp.o(.text._Z*Text* .text._ZN12_GLOBAL__N_1*)
        *platform/dos/file.cpp.o(.text._Z10FileCreate* .text._Z8FileRead* .text._Z9FileWrite*
                                 .text._Z13MakeDirectory*)
        *platform/dos/file.cpp.o(.text._Z19FileCreateTemporary* .text._Z10FileRename*
                                 .text._Z10FileDelete*)
        *util/strutil.cpp.o(.text._Z9UpperCase* .text._Z4Trim* .text._Z8TrimLeft* .text._Z9TrimRight*)
        *util/fileutil.cpp.o(.text._Z10CreatePath* .text._Z17NextPathComponent*)
        /* Members of bounded strings that only the code above uses (any object may hold the
           copy the linker keeps). */
        *(.text._ZN13BoundedStringILt67EE6AppendEc .text._ZN13BoundedStringILt79EE6DeleteEtt
          .text._ZNK13BoundedStringILt255EEeqEPKc .text._ZNK13BoundedStringILt255EE2AtEt)
        DosStartOnlyEnd = .;
    }

    .text 0 : AT(DosHeaderSize)
    {
        *(.text.start)
        *(.text .text.*)
    }

    .rodata :
    {
        *(.rodata .rodata.*)
    }

    .data :
    {
        DosInitArrayStart = .;
        *(.init_array .init_array.* .ctors .ctors.*)
        DosInitArrayEnd = .;
        *(.data .data.*)
        . = ALIGN(16);
    }
    DosImageEnd = .;

    .bss (NOLOAD) :
    {
        DosBssStart = .;
        *(.bss .bss.* COMMON)
        DosBssEnd = .;
        /* The stack follows; the start-up code does not need to zero it. */
        . = ALIGN(16);
        . += DosStackSize;
        DosStackTop = .;
    }

    /* Numbers, not addresses, for the copy at entry: its last byte in the file's image and
       in its place. */
    DosStartOnlySize = ABSOLUTE(DosStartOnlyEnd - DosStartOnlyStart);
    DosStartOnlyLastLoaded = ABSOLUTE(DosImageEnd + DosStartOnlySize - 1);
    DosStartOnlyLast = ABSOLUTE(DosStartOnlyEnd - 1);
    DosEntryStackTop = ALIGN(DosStartOnlyEnd, 16) + DosEntryStackSize;
    DosFileSize = DosHeaderSize + DosImageEnd + DosStartOnlySize;
    DosExtraParagraphs = (DosEntryStackTop - DosImageEnd) / 16;
    /* The block while the program runs: up to the top of the stack. */
    DosImageParagraphs = DosStackTop / 16;
    /* The block during start-up: the start-up-only code as well. */
    DosStartUpParagraphs = (DosStartOnlyEnd + 15) / 16;

    /DISCARD/ :
    {
        *(.eh_frame .eh_frame_hdr .comment .note .note.*)
    }
}

ASSERT(DosInitArrayEnd == DosInitArrayStart,
       "no static object may need construction at run time")
/* The 32-bit stack pointer must never leave the segment: one paragraph of room above it. */
ASSERT(DosEntryStackTop <= 0xFFF0, "code, data and stack do not fit in one 64 KiB segment")
ASSERT(DosHeaderSize == SIZEOF(.header), "the EXE header must be 32 bytes")
ASSERT(DosStartOnlyStart == DosStackTop, "the start-up-only code must follow the stack")
