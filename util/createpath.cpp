// Making every level of a path: the walk start-up runs over each working directory.
#include "platform/file.h"
#include "platform/startonly.h"
#include "util/fileutil.h"

namespace {

constexpr char Separator = '\\';

// A drive root such as C:\ is this long: a path no longer has no level to make, and a leading
// part no longer is a drive (C:) or too short to be worth an attempt.
constexpr uint8_t RootLength = 3;

}  // namespace

START_UP_ONLY void NextPathComponent(uint8_t& position, BoundedString<67> pathText,
                                     BoundedString<67>& prefix, bool& more, bool first) {
    uint8_t length = pathText.Length();
    if (length <= RootLength) {
        more = false;
        return;
    }
    BoundedString<67> component;
    uint16_t scan = position;
    while (scan <= length && pathText.At(scan) != Separator) {
        component.Append(pathText.At(scan));
        ++scan;
    }
    if (scan < length) {
        // A separator ended the component and more characters follow it.
        position = static_cast<uint8_t>(scan + 1);
        more = true;
    } else {
        // The separator was the last character, or the path ended the component.
        position = length;
        more = false;
    }
    if (component.Empty()) {
        more = false;
        return;
    }
    if (!first) prefix.Append(Separator);
    prefix.Append(component);
}

START_UP_ONLY void CreatePath(BoundedString<67> path) {
    bool first = true;
    uint8_t position = 1;
    BoundedString<67> prefix;
    bool more = true;
    while (more) {
        NextPathComponent(position, path, prefix, more, first);
        first = false;
        // Every failure (exists already, parent or drive missing, write-protected) is dropped:
        // the next level simply gets its own attempt.
        if (prefix.Length() > RootLength) MakeDirectory(prefix);
    }
}
