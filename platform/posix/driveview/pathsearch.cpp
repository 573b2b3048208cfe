// Drive view: the search along PATH.
#include "platform/posix/driveview/pathsearch.h"

#include <cstdlib>

std::string SearchPath(const std::string& name, const char* fallback,
                       const std::function<bool(const std::string&)>& take) {
    const char* search = std::getenv("PATH");
    // A PATH that is set but empty does not bring in `fallback`: the list is then one empty entry,
    // and "./name" alone is offered. With PATH unset, `fallback` must not be null.
    std::string list = search != nullptr ? search : fallback;
    size_t start = 0;
    for (;;) {
        size_t end = list.find(':', start);
        std::string directory = list.substr(start, end == std::string::npos ? end : end - start);
        std::string candidate = (directory.empty() ? std::string(".") : directory) + "/" + name;
        if (take(candidate)) return candidate;
        if (end == std::string::npos) return std::string();
        start = end + 1;
    }
}
