// The environment: the process's own, searched in its order.
#include "platform/environ.h"

#include <cstring>

extern char** environ;

void GetEnvironment(const char* name, BoundedString<255>& value) {
    value.Clear();
    if (environ == nullptr) return;
    size_t length = std::strlen(name);
    for (char** entry = environ; *entry != nullptr; ++entry) {
        // The "=" must follow the name at once, so "COMSPE" does not match "COMSPEC=/first"; the
        // index is valid because the first `length` characters matched.
        if (std::strncmp(*entry, name, length) != 0 || (*entry)[length] != '=') continue;
        value.Append(*entry + length + 1);
        return;
    }
}
