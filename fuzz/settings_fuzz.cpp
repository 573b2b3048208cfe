// Any bytes as Kelvoran.ini: LoadSettings must end with usable directory values and
// must never end the program over a file that opened.
//
// The first byte picks the length of HomeDir (3 to 67 characters: the root, or folders of up
// to eight letters) and how the file stands: as it is, read-only, or missing (then the
// defaults are written and read back). The remaining bytes are the file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/shell.h"
#include "platform/dirsearch.h"
#include "platform/testing/testplatform.h"
#include "settings/settings.h"
#include "settings/table.h"

namespace {

constexpr size_t LongestHome = 67;
constexpr size_t LongestValue = 74;

// "C:\" and folders of up to eight letters, `length` characters in all, ending with "\". A
// length of 4 cannot end with "\" after a folder, so it gives 5.
std::string HomeOfLength(size_t length) {
    std::string home = "C:\\";
    char letter = 'A';
    while (home.size() < length) {
        size_t left = length - home.size();
        size_t chunk = left < 9 ? left : 9;  // letters and the "\"
        if (left - chunk == 1) --chunk;      // never leave room for a folder without letters
        if (chunk < 2) chunk = 2;
        home.append(chunk - 1, letter);
        home.push_back('\\');
        letter = letter == 'Z' ? 'A' : static_cast<char>(letter + 1);
    }
    return home;
}

[[noreturn]] void Fail(const char* what, const std::string& detail) {
    std::fprintf(stderr, "settings fuzz: %s: [%s]\n", what, detail.c_str());
    std::abort();
}

void CheckValue(const char* key, const BoundedString<255>& value) {
    std::string text(value.Data(), value.Length());
    if (text.empty()) Fail(key, "empty");
    if (text.back() != '\\') Fail(key, text + "] does not end with [\\");
    if (text.size() > LongestValue) Fail(key, text + "] is longer than 74 characters: [");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // 0 and 2: the file as it is, 1: read-only, 3: missing (HomeDir then of 7 to 67).
    const int standing = data[0] / (LongestHome - 2);
    const size_t homeLength = 3 + data[0] % (LongestHome - 2) + (standing == 3 ? 4 : 0);
    const std::string contents(reinterpret_cast<const char*>(data) + 1, size - 1);

    TestPlatform::Reset();
    const std::string home = HomeOfLength(homeLength);
    if (home.size() > LongestHome) Fail("home", home);
    TestPlatform::AddDirectory(home);
    const std::string file = home + "KELVORAN.INI";
    if (standing != 3) TestPlatform::AddFile(file, contents, standing == 1 ? AttrReadOnly : 0);
    HomeDir = home.c_str();

    const TestPlatform::RunResult result = TestPlatform::Run([] { LoadSettings(); });
    if (result.Status.has_value())
        Fail("the program ended", "status " + std::to_string(*result.Status) + ", error " +
                                      std::to_string(result.ErrorCode));
    for (const Setting& setting : Settings) CheckValue(setting.Key, *setting.Value);
    // A file that opened is never written to.
    if (standing != 3 && TestPlatform::FileBytes(file) != contents) Fail("file changed", file);
    // A missing file is written with the defaults, which read back as they were where their
    // line fits in the 79 characters that count.
    if (standing == 3) {
        if (!TestPlatform::IsFile(file)) Fail("defaults not written", file);
        for (const Setting& setting : Settings) {
            const std::string value = home + setting.Folder;
            if (std::strlen(setting.Key) + value.size() > 79) continue;
            if (!(*setting.Value == value.c_str())) Fail(setting.Key, "not the default " + value);
        }
    }
    return 0;
}
