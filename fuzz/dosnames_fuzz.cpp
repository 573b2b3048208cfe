// Any name through the DOS-name rules alone, with no directory behind it: every alias made
// from it must be a valid 8.3 name that reads back as an alias of its own stem, and the
// numbering of a group of names must never give two of them one alias.
//
// The first two bytes give an alias number; the rest is split at NUL bytes into names in code
// page 866, each upper-cased as the drive view does before it looks at a name.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/posix/driveview/dosnames.h"

namespace {

[[noreturn]] void Fail(const char* what, const std::string& name, const std::string& alias) {
    std::fprintf(stderr, "dosnames fuzz: %s: name \"%s\", alias \"%s\"\n", what, name.c_str(),
                 alias.c_str());
    std::abort();
}

void CheckAlias(const std::string& name, unsigned number) {
    const AliasStem stem = StemOf(name);
    const std::string alias = AliasText(stem, number);
    if (!Valid83(alias)) Fail("not a valid 8.3 name", name, alias);
    const AliasTarget target = ParseAlias(alias);
    if (!target.Valid) Fail("not read back as an alias", name, alias);
    if (target.Extension != stem.Extension) Fail("another extension", name, alias);
    if (!MayGive(stem, target)) Fail("its own stem may not give it", name, alias);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // Numbers up to 65536 keep every alias within 8 characters of base.
    const unsigned number = 1u + (static_cast<unsigned>(data[0]) << 8 | data[1]);
    std::vector<Named> group;
    std::string name;
    for (size_t i = 2; i <= size; ++i) {
        if (i < size && data[i] != 0) {
            name.push_back(static_cast<char>(data[i]));
            continue;
        }
        name = UpperCaseText(name);
        CheckAlias(name, number);
        group.push_back(Named{name, StemOf(name)});
        name.clear();
    }
    std::unordered_set<std::string> taken;
    std::unordered_set<std::string> given;
    NumberAliases(group, taken, [&](const std::string& host, const std::string& alias) {
        if (!given.insert(alias).second) Fail("one alias given twice", host, alias);
        return true;
    });
    return 0;
}
