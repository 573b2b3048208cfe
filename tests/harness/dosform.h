// What the program makes of test folders and texts: DOS paths and code page 866 bytes.
#pragma once

#include <string>
#include <string_view>

namespace harness {

// Code page 866 bytes of a UTF-8 text (every character must exist in code page 866), and the
// UTF-8 text of code page 866 bytes, by the testing host's table (platform/testing/cp866.h).
// ToCp866 throws std::runtime_error on a text it cannot take.
std::string ToCp866(std::string_view utf8);
std::string ToUtf8(std::string_view cp866);

// The DOS form of a host path made of 8.3-safe names: "C:" and the components upper-cased,
// joined by "\" ("/tmp/KAB12CD" gives "C:\TMP\KAB12CD"). A trailing "/" gives a trailing "\".
std::string DosPath(std::string_view hostPath);

}  // namespace harness
