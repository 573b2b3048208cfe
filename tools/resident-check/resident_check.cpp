// Checks a linked DOS program (ELF, linked with --emit-relocs) before its EXE is written.
//
// The resident part (section .resident) stays in memory while a child program runs, the rest of
// the image does not; the start-up-only code (section .startonly) is given to the first child
// program for good. So
//
//  - nothing resident may refer to anything outside it, neither code (a call, a jump, an
//    address taken) nor data;
//  - nothing outside the start-up-only code may refer to it, except the program's entry and
//    one function besides: start-up itself, which may only call functions of it;
//  - nothing that start-up runs, its own code or what it calls short of start-up itself, may
//    reach the function that gives its memory away (--release NAME): start-up would return
//    into memory a child program has overwritten;
//  - an inline function of a header (one copy kept of many: it cannot carry the start-up mark
//    where it is written) that only start-up-only code calls belongs with that code;
//  - the image holds only the sections dos/tiny.ld makes: a section the script does not place
//    would land wherever ld puts orphans.
//
// Usage: resident_check PROGRAM.elf [--release NAME] [--figures FILE]
//        resident_check PROGRAM.elf --write-start-up-inlines FILE
// Prints the image's figures (the resident part, the image once start-up is over, the
// start-up-only part) and, with --figures, writes them to FILE as "name bytes" lines; prints
// every fault and exits with 1 when there is one, 2 when the file cannot be checked. The second
// form checks nothing: it writes the linker script lines (INCLUDEd by dos/tiny.ld) that place
// the inline functions only start-up-only code calls, for the link that follows.
#include <cxxabi.h>
#include <elf.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Symbol {
    std::string name;
    uint32_t address = 0;
    uint16_t section = 0;
    bool typed = false;  // a function or an object, not a mere label of the linker script
    bool function = false;
    bool weak = false;  // an inline function or a template's: one copy kept of many
};

struct Reference {
    uint32_t from = 0;  // the address of the field
    uint32_t to = 0;    // the address it leads to
    uint16_t fromSection = 0;
    uint16_t toSection = 0;  // SHN_ABS or SHN_UNDEF for mere numbers
    bool relative = false;   // a call or a jump, not an address taken
};

std::string Readable(const std::string& name) {
    int status = 0;
    char* text = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
    if (status != 0 || text == nullptr) return name;
    std::string readable = text;
    std::free(text);
    return readable;
}

class Image {
public:
    bool Load(const char* path) {
        std::ifstream in(path, std::ios::binary);
        if (!in) return false;
        bytes_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (bytes_.size() < sizeof(Elf32_Ehdr)) return false;
        Elf32_Ehdr header;
        std::memcpy(&header, bytes_.data(), sizeof header);
        if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
            header.e_ident[EI_CLASS] != ELFCLASS32 || header.e_machine != EM_386) {
            return false;
        }
        for (uint16_t i = 0; i < header.e_shnum; ++i) {
            Elf32_Shdr section;
            if (!Copy(header.e_shoff + i * header.e_shentsize, section)) return false;
            sections_.push_back(section);
        }
        if (header.e_shstrndx >= sections_.size()) return false;
        const Elf32_Shdr& names = sections_[header.e_shstrndx];
        for (const Elf32_Shdr& section : sections_) {
            sectionNames_.push_back(String(names.sh_offset + section.sh_name));
        }
        entry_ = header.e_entry;
        return ReadSymbols() && ReadReferences();
    }

    uint32_t Entry() const { return entry_; }

    // The allocated sections that hold anything, other than the given ones.
    std::vector<std::string> OtherSections(const std::set<std::string>& known) const {
        std::vector<std::string> others;
        for (size_t i = 1; i < sections_.size(); ++i) {
            if ((sections_[i].sh_flags & SHF_ALLOC) != 0 && sections_[i].sh_size != 0 &&
                known.count(sectionNames_[i]) == 0) {
                others.push_back(sectionNames_[i]);
            }
        }
        return others;
    }

    uint32_t SectionSize(int index) const { return index < 0 ? 0 : sections_[index].sh_size; }

    // Where the image ends in memory once start-up is over: the end of the last allocated
    // section but the header and the start-up-only code (the uninitialised data and the stack).
    uint32_t ImageEnd() const {
        uint32_t end = 0;
        for (size_t i = 1; i < sections_.size(); ++i) {
            const Elf32_Shdr& s = sections_[i];
            if ((s.sh_flags & SHF_ALLOC) == 0 || sectionNames_[i] == ".header" ||
                sectionNames_[i] == ".startonly") {
                continue;
            }
            end = std::max(end, s.sh_addr + s.sh_size);
        }
        return end;
    }

    int SectionIndex(const std::string& name) const {
        for (size_t i = 0; i < sectionNames_.size(); ++i)
            if (sectionNames_[i] == name) return static_cast<int>(i);
        return -1;
    }

    const std::vector<Symbol>& Symbols() const { return symbols_; }
    const std::vector<Reference>& References() const { return references_; }

    // The symbol a place in a section belongs to: the last one at or before it, a function or
    // an object rather than a label at the same place.
    const Symbol* Owner(uint16_t section, uint32_t address) const {
        const Symbol* best = nullptr;
        for (const Symbol& symbol : symbols_) {
            if (symbol.section != section || symbol.address > address) continue;
            if (best == nullptr || symbol.address > best->address ||
                (symbol.address == best->address && symbol.typed && !best->typed)) {
                best = &symbol;
            }
        }
        return best;
    }

    // The allocated section that holds an address, 0 when none does.
    uint16_t SectionAt(uint32_t address) const {
        for (size_t i = 1; i < sections_.size(); ++i) {
            const Elf32_Shdr& s = sections_[i];
            if ((s.sh_flags & SHF_ALLOC) != 0 && address >= s.sh_addr &&
                address < s.sh_addr + s.sh_size) {
                return static_cast<uint16_t>(i);
            }
        }
        return 0;
    }

    std::string Describe(uint16_t section, uint32_t address) const {
        const Symbol* owner = Owner(section, address);
        char offset[32];
        std::snprintf(offset, sizeof offset, "%#x", address);
        if (owner == nullptr) return std::string(offset) + " in " + sectionNames_[section];
        return Readable(owner->name) + " (" + offset + ")";
    }

private:
    template <typename T>
    bool Copy(size_t at, T& value) const {
        if (at + sizeof value > bytes_.size()) return false;
        std::memcpy(&value, bytes_.data() + at, sizeof value);
        return true;
    }

    std::string String(size_t at) const {
        std::string text;
        while (at < bytes_.size() && bytes_[at] != '\0') text += bytes_[at++];
        return text;
    }

    bool ReadSymbols() {
        for (const Elf32_Shdr& table : sections_) {
            if (table.sh_type != SHT_SYMTAB) continue;
            const Elf32_Shdr& strings = sections_.at(table.sh_link);
            for (uint32_t at = 0; at + sizeof(Elf32_Sym) <= table.sh_size;
                 at += sizeof(Elf32_Sym)) {
                Elf32_Sym raw;
                if (!Copy(table.sh_offset + at, raw)) return false;
                uint8_t type = ELF32_ST_TYPE(raw.st_info);
                Symbol symbol{"",
                              raw.st_value,
                              raw.st_shndx,
                              type == STT_FUNC || type == STT_OBJECT,
                              type == STT_FUNC,
                              ELF32_ST_BIND(raw.st_info) == STB_WEAK};
                rawSymbols_.push_back(symbol);
                if (type == STT_SECTION || type == STT_FILE || raw.st_shndx == SHN_UNDEF ||
                    raw.st_shndx >= SHN_LORESERVE) {
                    continue;
                }
                symbol.name = String(strings.sh_offset + raw.st_name);
                if (!symbol.name.empty()) symbols_.push_back(symbol);
            }
        }
        return true;
    }

    bool ReadReferences() {
        for (const Elf32_Shdr& table : sections_) {
            if (table.sh_type == SHT_RELA) return false;  // i386 objects use REL only
            if (table.sh_type != SHT_REL || table.sh_info >= sections_.size()) continue;
            const Elf32_Shdr& target = sections_[table.sh_info];
            if ((target.sh_flags & SHF_ALLOC) == 0) continue;
            for (uint32_t at = 0; at + sizeof(Elf32_Rel) <= table.sh_size;
                 at += sizeof(Elf32_Rel)) {
                Elf32_Rel rel;
                if (!Copy(table.sh_offset + at, rel)) return false;
                Reference reference;
                if (!Resolve(table.sh_info, target, rel, reference)) return false;
                references_.push_back(reference);
            }
        }
        return true;
    }

    // The address a relocated field leads to, read back from the linked contents.
    bool Resolve(uint32_t sectionIndex, const Elf32_Shdr& section, const Elf32_Rel& rel,
                 Reference& reference) const {
        uint32_t type = ELF32_R_TYPE(rel.r_info);
        uint32_t symbolIndex = ELF32_R_SYM(rel.r_info);
        if (type == R_386_NONE) return true;
        bool relative = type == R_386_PC32 || type == R_386_PC16 || type == R_386_PC8;
        uint32_t size = (type == R_386_32 || type == R_386_PC32)   ? 4
                        : (type == R_386_16 || type == R_386_PC16) ? 2
                        : (type == R_386_8 || type == R_386_PC8)   ? 1
                                                                   : 0;
        if (size == 0) {
            std::fprintf(stderr, "unexpected relocation type %u at %#x\n", type, rel.r_offset);
            return false;
        }
        size_t at = section.sh_offset + (rel.r_offset - section.sh_addr);
        if (at + size > bytes_.size()) return false;
        uint32_t field = 0;
        std::memcpy(&field, bytes_.data() + at, size);
        if (relative && size < 4 && (field & (1u << (size * 8 - 1))) != 0) {
            field |= ~0u << (size * 8);  // sign-extend
        }
        uint32_t to = relative ? rel.r_offset + size + field : field;
        if (relative && size == 2) to &= 0xFFFF;  // 16-bit branches wrap in the segment

        reference.from = rel.r_offset;
        reference.fromSection = static_cast<uint16_t>(sectionIndex);
        reference.to = to;
        reference.relative = relative;
        // A section's symbol plus an offset, or a named symbol, leads into its section; a
        // number the linker script defines (SHN_ABS) is no address at all.
        reference.toSection = symbolIndex < rawSymbols_.size() ? rawSymbols_[symbolIndex].section
                                                               : static_cast<uint16_t>(SHN_UNDEF);
        return true;
    }

    std::vector<char> bytes_;
    std::vector<Elf32_Shdr> sections_;
    std::vector<std::string> sectionNames_;
    std::vector<Symbol> symbols_;
    std::vector<Symbol> rawSymbols_;  // by index, for the relocations
    std::vector<Reference> references_;
    uint32_t entry_ = 0;
};

// Who refers to whom, by symbol.
using CallGraph = std::map<const Symbol*, std::set<const Symbol*>>;

// The symbol a reference leads to: the address says at what, the symbol's section where.
const Symbol* Target(const Image& image, const Reference& reference) {
    uint16_t landing = image.SectionAt(reference.to);
    return image.Owner(landing != 0 ? landing : reference.toSection, reference.to);
}

int CheckResident(const Image& image, int resident) {
    int faults = 0;
    for (const Reference& reference : image.References()) {
        uint16_t toSection = reference.toSection;
        if (reference.fromSection != resident || toSection == resident) continue;
        if (toSection == SHN_ABS || toSection == SHN_UNDEF) continue;
        std::fprintf(stderr, "resident %s refers to transient %s\n",
                     image.Describe(reference.fromSection, reference.from).c_str(),
                     image.Describe(toSection, reference.to).c_str());
        ++faults;
    }
    return faults;
}

// Checks the references into the start-up-only code; gives the functions that call it from
// outside (start-up itself) in `starters` and the whole call graph in `graph`.
int CheckStartOnlyDoors(const Image& image, int startOnly, std::set<const Symbol*>& starters,
                        CallGraph& graph) {
    int faults = 0;
    for (const Reference& reference : image.References()) {
        if (reference.toSection == SHN_ABS || reference.toSection == SHN_UNDEF) continue;
        const Symbol* from = image.Owner(reference.fromSection, reference.from);
        const Symbol* to = Target(image, reference);
        if (from != nullptr && to != nullptr) graph[from].insert(to);
        if (reference.fromSection == startOnly || reference.toSection != startOnly) continue;
        if (from != nullptr && from->address == image.Entry()) continue;
        bool call = from != nullptr && to != nullptr && to->function && to->address == reference.to;
        if (call) {
            starters.insert(from);
            continue;
        }
        std::fprintf(stderr, "%s refers to start-up-only %s, not to the start of a function\n",
                     image.Describe(reference.fromSection, reference.from).c_str(),
                     image.Describe(reference.toSection, reference.to).c_str());
        ++faults;
    }
    if (starters.size() > 1) {
        std::string names;
        for (const Symbol* starter : starters) names.append(" ").append(Readable(starter->name));
        std::fprintf(stderr, "start-up-only code is called from more than one place:%s\n",
                     names.c_str());
        ++faults;
    }
    return faults;
}

// Everything start-up runs must stay clear of `release`: the start-up-only code and what it
// reaches, short of start-up itself, which it hands over to.
int CheckRelease(const Image& image, int startOnly, const std::string& release,
                 const std::set<const Symbol*>& starters, CallGraph& graph) {
    const Symbol* target = nullptr;
    for (const Symbol& symbol : image.Symbols())
        if (symbol.name == release) target = &symbol;
    if (target == nullptr) {
        std::fprintf(stderr, "no symbol %s\n", release.c_str());
        return 1;
    }
    std::vector<const Symbol*> pending;
    std::map<const Symbol*, const Symbol*> reachedFrom;
    for (const Symbol& symbol : image.Symbols()) {
        if (symbol.section != startOnly) continue;
        pending.push_back(&symbol);
        reachedFrom[&symbol] = nullptr;
    }
    while (!pending.empty()) {
        const Symbol* symbol = pending.back();
        pending.pop_back();
        for (const Symbol* next : graph[symbol]) {
            if (reachedFrom.count(next) != 0 || starters.count(next) != 0) continue;
            reachedFrom[next] = symbol;
            pending.push_back(next);
        }
    }
    if (reachedFrom.count(target) == 0) return 0;
    std::vector<std::string> chain;
    for (const Symbol* s = target; s != nullptr; s = reachedFrom[s]) chain.push_back(s->name);
    std::string path;
    for (auto name = chain.rbegin(); name != chain.rend(); ++name)
        path.append(path.empty() ? "" : " -> ").append(Readable(*name));
    std::fprintf(stderr, "start-up reaches %s, which gives its memory away: %s\n",
                 Readable(release).c_str(), path.c_str());
    return 1;
}

// The inline functions in the transient code that only start-up-only code calls, and only by
// calls to their start: they, and what only they call besides start-up-only code, can go
// with it. A function whose address is taken stays where it is.
std::vector<const Symbol*> StartOnlyInlines(const Image& image, int startOnly, int text) {
    std::map<const Symbol*, std::vector<const Reference*>> callers;
    for (const Reference& reference : image.References()) {
        if (reference.toSection == SHN_ABS || reference.toSection == SHN_UNDEF) continue;
        const Symbol* to = Target(image, reference);
        if (to != nullptr && to->weak && to->function && to->section == text) {
            callers[to].push_back(&reference);
        }
    }
    std::set<const Symbol*> moving;
    for (bool more = true; more;) {
        more = false;
        for (const auto& [function, references] : callers) {
            if (moving.count(function) != 0) continue;
            bool onlyStartUp = true;
            for (const Reference* reference : references) {
                const Symbol* from = image.Owner(reference->fromSection, reference->from);
                bool call = reference->relative && reference->to == function->address;
                bool fromStartUp = reference->fromSection == startOnly || from == function ||
                                   moving.count(from) != 0;
                if (!call || !fromStartUp) onlyStartUp = false;
            }
            if (!onlyStartUp) continue;
            moving.insert(function);
            more = true;
        }
    }
    std::vector<const Symbol*> found(moving.begin(), moving.end());
    std::sort(found.begin(), found.end(),
              [](const Symbol* a, const Symbol* b) { return a->name < b->name; });
    return found;
}

int CheckStartOnlyInlines(const std::vector<const Symbol*>& inlines) {
    for (const Symbol* function : inlines) {
        std::fprintf(stderr, "inline %s is called only by start-up-only code but lies outside it\n",
                     Readable(function->name).c_str());
    }
    return static_cast<int>(inlines.size());
}

// With -ffunction-sections an inline function's code is the section named after it.
bool WriteStartOnlyInlines(const std::vector<const Symbol*>& inlines, const char* path) {
    std::FILE* out = std::fopen(path, "w");
    if (out == nullptr) return false;
    std::fprintf(out,
                 "/* Written by the resident check: the inline functions that only "
                 "start-up-only code calls. */\n");
    for (const Symbol* function : inlines) {
        std::fprintf(out, "        *(.text.%s)\n", function->name.c_str());
    }
    return std::fclose(out) == 0;
}

// A number as the README writes it: 22,448.
std::string Grouped(uint32_t bytes) {
    std::string digits = std::to_string(bytes);
    std::string grouped;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i != 0 && (digits.size() - i) % 3 == 0) grouped += ',';
        grouped += digits[i];
    }
    return grouped;
}

struct Figures {
    uint32_t resident = 0;   // what stays while a child program runs, beside the PSP
    uint32_t image = 0;      // what the program holds beside its PSP once start-up is over
    uint32_t startOnly = 0;  // what start-up gives to the first child program
};

bool WriteFigures(const Figures& figures, const char* path) {
    std::FILE* out = std::fopen(path, "w");
    if (out == nullptr) return false;
    std::fprintf(out, "resident %u\nimage %u\nstartonly %u\n", figures.resident, figures.image,
                 figures.startOnly);
    return std::fclose(out) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string release;
    const char* figuresPath = nullptr;
    const char* inlinesPath = nullptr;
    bool usage = argc < 2 || argc % 2 != 0;
    for (int i = 2; !usage && i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--release") == 0) {
            release = argv[i + 1];
        } else if (std::strcmp(argv[i], "--figures") == 0) {
            figuresPath = argv[i + 1];
        } else if (std::strcmp(argv[i], "--write-start-up-inlines") == 0) {
            inlinesPath = argv[i + 1];
        } else {
            usage = true;
        }
    }
    if (usage || (inlinesPath != nullptr && argc != 4)) {
        std::fprintf(stderr,
                     "usage: %s PROGRAM.elf [--release NAME] [--figures FILE]\n"
                     "       %s PROGRAM.elf --write-start-up-inlines FILE\n",
                     argv[0], argv[0]);
        return 2;
    }
    Image image;
    if (!image.Load(argv[1])) {
        std::fprintf(stderr, "%s: not a readable i386 ELF file\n", argv[1]);
        return 2;
    }
    int resident = image.SectionIndex(".resident");
    if (resident < 0) {
        std::fprintf(stderr, "%s: no .resident section\n", argv[1]);
        return 2;
    }
    int startOnly = image.SectionIndex(".startonly");
    int text = image.SectionIndex(".text");
    std::vector<const Symbol*> inlines;
    if (startOnly >= 0 && text >= 0) inlines = StartOnlyInlines(image, startOnly, text);
    if (inlinesPath != nullptr) {
        if (WriteStartOnlyInlines(inlines, inlinesPath)) return 0;
        std::fprintf(stderr, "%s: cannot be written\n", inlinesPath);
        return 2;
    }

    Figures figures{image.SectionSize(resident), image.ImageEnd(), image.SectionSize(startOnly)};
    std::string program = argv[1];
    program = program.substr(program.rfind('/') + 1);
    if (program.size() > 4 && program.compare(program.size() - 4, 4, ".elf") == 0)
        program.resize(program.size() - 4);
    std::printf("%s: resident %s bytes, image %s bytes, start-up-only %s bytes\n", program.c_str(),
                Grouped(figures.resident).c_str(), Grouped(figures.image).c_str(),
                Grouped(figures.startOnly).c_str());
    if (figuresPath != nullptr && !WriteFigures(figures, figuresPath)) {
        std::fprintf(stderr, "%s: cannot be written\n", figuresPath);
        return 2;
    }

    int faults = 0;
    for (const std::string& name : image.OtherSections(
             {".header", ".resident", ".startonly", ".text", ".rodata", ".data", ".bss"})) {
        std::fprintf(stderr, "section %s is not placed by the linker script\n", name.c_str());
        ++faults;
    }
    faults += CheckResident(image, resident);
    faults += CheckStartOnlyInlines(inlines);
    if (startOnly >= 0) {
        std::set<const Symbol*> starters;
        CallGraph graph;
        faults += CheckStartOnlyDoors(image, startOnly, starters, graph);
        if (!release.empty()) faults += CheckRelease(image, startOnly, release, starters, graph);
    }
    return faults == 0 ? 0 : 1;
}
