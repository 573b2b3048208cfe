#include "harness/dosform.h"

#include <iconv.h>

#include <cctype>
#include <cerrno>
#include <stdexcept>

namespace harness {

namespace {

// The one iconv wrapper of the tests: the whole text, in pieces of any length.
std::string Convert(std::string_view text, const char* to, const char* from) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        throw std::runtime_error(std::string("no ") + to + " in iconv");
    }
    std::string out;
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    char buffer[4096];
    while (inLeft > 0) {
        char* o = buffer;
        size_t oLeft = sizeof buffer;
        if (iconv(cd, &in, &inLeft, &o, &oLeft) == static_cast<size_t>(-1) && errno != E2BIG) {
            iconv_close(cd);
            throw std::runtime_error("text not convertible: " + std::string(text));
        }
        out.append(buffer, static_cast<size_t>(o - buffer));
    }
    iconv_close(cd);
    return out;
}

}  // namespace

std::string ToCp866(std::string_view utf8) { return Convert(utf8, "CP866", "UTF-8"); }

std::string ToUtf8(std::string_view cp866) { return Convert(cp866, "UTF-8", "CP866"); }

std::string DosPath(std::string_view hostPath) {
    std::string dos = "C:";
    for (char c : hostPath) {
        dos += c == '/' ? '\\' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return dos;
}

}  // namespace harness
