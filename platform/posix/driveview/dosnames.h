// Drive view: the DOS-name rules, pure text work with no I/O.
//
// Names here are code page 866 with a-z already upper-cased. A valid 8.3 name shows as itself;
// any other name shows as a short alias BASE~N.EXT: up to 6 valid characters of the base, "~",
// a number, up to 3 valid characters of the last extension.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// The text with a-z upper-cased, every other byte as it is.
std::string UpperCaseText(std::string_view text);

// Whether two texts are equal without regard to the case of a-z.
bool FoldedEqual(std::string_view a, std::string_view b);

// Whether a character may stand in a DOS name part (bytes from 80h on all may).
bool ValidDosChar(char c);

// Whether an upper-cased code page 866 name is a valid 8.3 name.
bool Valid83(std::string_view name);

// Whether a host name is already a DOS name: upper-case ASCII and a valid 8.3 name. It shows as
// itself, and it comes first in byte order among its case variants, so it never takes part in
// the numbering of aliases except as a name taken.
bool AlreadyDosName(std::string_view name);

// The parts of an alias before its number: up to 6 valid characters of the base and up to 3
// of the last extension. Leading dots do not start an extension.
struct AliasStem {
    std::string Base;
    std::string Extension;
};

AliasStem StemOf(std::string_view dos);

// BASE~N.EXT, the base shortened so the whole stays within 8 characters for large numbers.
std::string AliasText(const AliasStem& stem, unsigned number);

// A host name and the stem of the alias it would get.
struct Named {
    std::string Host;
    AliasStem Stem;
};

// Numbers the aliases of names given in byte order: among the names that share an alias stem,
// the k-th takes the k-th number that no real 8.3 name holds. An alias given before (which a
// shortened base can repeat from number 10 on) counts as taken too, so no two entries share a
// DOS name. `give` answers false to stop early.
template <typename Give>
void NumberAliases(const std::vector<Named>& sorted, std::unordered_set<std::string>& taken,
                   Give give) {
    std::unordered_map<std::string, unsigned> nextNumber;
    for (const Named& named : sorted) {
        unsigned& number = nextNumber[named.Stem.Base + "." + named.Stem.Extension];
        std::string alias;
        do {
            alias = AliasText(named.Stem, ++number);
        } while (taken.count(alias) != 0);
        taken.insert(alias);
        if (!give(named.Host, alias)) return;
    }
}

// What an alias says of the names it can stand for: the part before its number and its
// extension. Not Valid when the text is no alias.
struct AliasTarget {
    bool Valid = false;
    std::string Prefix;
    std::string Extension;
};

AliasTarget ParseAlias(const std::string& dos);

// Only stems with the alias's extension and first character can give it (or collide with
// the aliases that can): every other name of the directory may be left out of the numbering.
// An alias that starts with "~" has lost its whole base to a long number, so any base may
// give it.
bool MayGive(const AliasStem& stem, const AliasTarget& target);

// Whether a name that is already a DOS name (`asIs`) could matter to numbering towards the
// alias `dos`, as a name taken or as the first of some case variants: as with MayGive, the same
// extension, and the same first character unless either has lost its base to a long number.
bool MayCollide(std::string_view asIs, std::string_view dos);
