/*
 * Turns a failed code page conversion into an exception, and rewrites host paths byte by byte.
 */
#include "harness/dosform.h"

#include <stdexcept>

#include "platform/testing/cp866.h"
#include "util/strutil.h"

namespace harness {

std::string ToCp866(std::string_view utf8) {
    std::string cp866;
    std::string missing;
    if (!Utf8ToCp866(utf8, cp866, missing))
        throw std::runtime_error("text not convertible: " + std::string(utf8));
    return cp866;
}

std::string ToUtf8(std::string_view cp866) { return Cp866ToUtf8(cp866); }

std::string DosPath(std::string_view hostPath) {
    // No root is added: a relative "A/B" gives "C:A\B", which DOS resolves from the drive's
    // current directory.
    std::string dos = "C:";
    for (char c : hostPath) dos += c == '/' ? '\\' : UpperCaseLetter(c);
    return dos;
}

}  // namespace harness
