// Drive view: the DOS-name rules (validity, alias stems and numbers).
#include "platform/posix/driveview/dosnames.h"

#include <algorithm>
#include <cstring>

#include "util/strutil.h"

namespace {

// An empty part fails, so Valid83 refuses both ".TXT" and "FILE.".
bool ValidPart(std::string_view part, size_t longest) {
    if (part.empty() || part.size() > longest) return false;
    return std::all_of(part.begin(), part.end(), ValidDosChar);
}

// Drops invalid characters instead of stopping at them, and `longest` counts only the kept ones:
// "LONG FOLDER NAME" with 6 gives "LONGFO", the space skipped.
std::string ValidPrefix(std::string_view text, size_t longest) {
    std::string kept;
    for (char c : text) {
        if (kept.size() == longest) break;
        if (ValidDosChar(c)) kept.push_back(c);
    }
    return kept;
}

}  // namespace

std::string UpperCaseText(std::string_view text) {
    std::string upper(text);
    for (char& c : upper) c = UpperCaseLetter(c);
    return upper;
}

bool FoldedEqual(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (UpperCaseLetter(a[i]) != UpperCaseLetter(b[i])) return false;
    return true;
}

bool ValidDosChar(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u >= 0x80) return true;
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    // The test for '\0' must come first: strchr also finds the terminator of its list, so a NUL
    // byte would otherwise pass as valid.
    return c != '\0' && std::strchr("!#$%&'()-@^_`{}~", c) != nullptr;
}

// Splits at the first dot, and since a dot is no ValidDosChar, a second one makes the extension
// fail: "A.B.C" is refused. Lower-case letters fail too, so callers upper-case the name
// beforehand.
bool Valid83(std::string_view name) {
    size_t dot = name.find('.');
    if (dot == std::string_view::npos) return ValidPart(name, 8);
    return ValidPart(name.substr(0, dot), 8) && ValidPart(name.substr(dot + 1), 3);
}

bool AlreadyDosName(std::string_view name) {
    // Bytes from 80h on must be refused here because Valid83 accepts them.
    for (char c : name)
        if (static_cast<unsigned char>(c) >= 0x80 || (c >= 'a' && c <= 'z')) return false;
    return Valid83(name);
}

// ".BASHRC" gives the base BASHRC and no extension; "ARCHIVE.TAR.GZ" gives ARCHIV and GZ, the
// inner dot dropped by ValidPrefix. A name made only of dots leaves both parts empty, and its
// first alias is "~1".
AliasStem StemOf(std::string_view dos) {
    size_t start = dos.find_first_not_of('.');
    std::string_view rest =
        start == std::string_view::npos ? std::string_view() : dos.substr(start);
    size_t dot = rest.rfind('.');
    AliasStem stem;
    if (dot == std::string_view::npos) {
        stem.Base = ValidPrefix(rest, 6);
    } else {
        stem.Base = ValidPrefix(rest.substr(0, dot), 6);
        stem.Extension = ValidPrefix(rest.substr(dot + 1), 3);
    }
    return stem;
}

std::string AliasText(const AliasStem& stem, unsigned number) {
    std::string digits = std::to_string(number);
    // Base, tilde and digits share 8 characters: LONGFO with 1 keeps 6 and gives LONGFO~1, with 10
    // it keeps 5 and gives LONGF~10. From 7 digits on nothing is kept; the test also stops the
    // unsigned subtraction from wrapping when there are more than 7.
    size_t keep = std::min(stem.Base.size(), digits.size() + 1 < 8 ? 7 - digits.size() : 0);
    std::string alias = stem.Base.substr(0, keep) + "~" + digits;
    if (!stem.Extension.empty()) alias += "." + stem.Extension;
    return alias;
}

AliasTarget ParseAlias(const std::string& dos) {
    AliasTarget target;
    size_t dot = dos.find('.');
    std::string base = dos.substr(0, dot);
    std::string extension = dot == std::string::npos ? std::string() : dos.substr(dot + 1);
    // The last tilde is the one before the number, as a base may hold tildes of its own: "A~B~2"
    // has the prefix "A~B".
    size_t tilde = base.rfind('~');
    if (base.size() > 8 || extension.size() > 3 || extension.find('.') != std::string::npos ||
        tilde == std::string::npos || tilde + 1 == base.size())
        return target;
    for (size_t i = tilde + 1; i < base.size(); ++i)
        if (base[i] < '0' || base[i] > '9') return target;
    target.Valid = true;
    target.Prefix = base.substr(0, tilde);
    target.Extension = extension;
    return target;
}

bool MayGive(const AliasStem& stem, const AliasTarget& target) {
    if (stem.Extension != target.Extension) return false;
    if (target.Prefix.empty()) return true;
    // Just the first character is compared, because longer numbers shorten the base: the stem
    // LONGFO can give LONGFO~1 as well as LONGF~10. A stem with an empty base gives only aliases
    // that start with "~", so it cannot match a prefix that holds text.
    return !stem.Base.empty() && stem.Base[0] == target.Prefix[0];
}

// Both names must be non-empty, as their first characters are read unchecked.
bool MayCollide(std::string_view asIs, std::string_view dos) {
    auto extension = [](std::string_view name) {
        size_t dot = name.find('.');
        return dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
    };
    if (extension(asIs) != extension(dos)) return false;
    return dos[0] == '~' || asIs[0] == '~' || asIs[0] == dos[0];
}
