#include "harness/dosform.h"

#include <iconv.h>

#include <cctype>
#include <stdexcept>

namespace harness {

std::string ToCp866(std::string_view utf8) {
    iconv_t cd = iconv_open("CP866", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("no CP866 in iconv");
    std::string out(utf8.size(), '\0');
    char* in = const_cast<char*>(utf8.data());
    size_t inLeft = utf8.size();
    char* to = out.data();
    size_t outLeft = out.size();
    const size_t rc = iconv(cd, &in, &inLeft, &to, &outLeft);
    iconv_close(cd);
    if (rc == static_cast<size_t>(-1)) throw std::runtime_error("text not in CP866");
    out.resize(out.size() - outLeft);
    return out;
}

std::string DosPath(std::string_view hostPath) {
    std::string dos = "C:";
    for (char c : hostPath) {
        dos += c == '/' ? '\\' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return dos;
}

}  // namespace harness
