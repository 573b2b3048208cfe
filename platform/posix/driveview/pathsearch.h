// Drive view: the search along PATH, as the shell makes it, for the host and kelvoran-cmd.
#pragma once

#include <functional>
#include <string>

// Offers `take` each place along PATH (`fallback` when PATH is not set) where a program named
// `name` would be, in order, an empty entry standing for the current directory; gives the
// first place `take` accepts, or empty when it accepts none.
std::string SearchPath(const std::string& name, const char* fallback,
                       const std::function<bool(const std::string&)>& take);
