// Path expansion and splitting, by the rules of DOS paths.
#include "app/shell.h"
#include "platform/file.h"
#include "platform/startonly.h"
#include "util/strutil.h"

namespace {

START_UP_ONLY bool HasDrive(const BoundedString<255>& path) {
    char c = UpperCaseLetter(path.At(1));
    return path.Length() >= 2 && c >= 'A' && c <= 'Z' && path.At(2) == ':';
}

// Appends one component to a full path that ends with "\", resolving "." and "..".
START_UP_ONLY void AppendComponent(BoundedString<255>& full, const BoundedString<255>& component) {
    // An empty component comes from a doubled "\" and adds no level: "C:\A\\B\" becomes "C:\A\B\".
    if (component == "." || component.Empty()) return;
    if (component == "..") {
        // Drop the last level, never the drive's root ("X:\", 3 characters).
        if (full.Length() > 3) {
            // The closing "\" goes first, or the loop below would stop on it at once: "C:\A\B\"
            // becomes "C:\A\B", then "C:\A\".
            full.Truncate(full.Length() - 1);
            while (full.Length() > 3 && full.At(full.Length()) != '\\')
                full.Truncate(full.Length() - 1);
        }
        return;
    }
    full.Append(component);
    full.Append('\\');
}

}  // namespace

START_UP_ONLY void ExpandPath(const BoundedString<255>& path, BoundedString<255>& full) {
    uint16_t position = 1;
    char drive = GetCurrentDrive();
    if (HasDrive(path)) {
        drive = UpperCaseLetter(path.At(1));
        // Positions count from 1, so 3 is the first character after "X:".
        position = 3;
    }
    full.Clear();
    if (path.At(position) == '\\') {
        full.Append(drive);
        full.Append(":\\");
        ++position;
    } else {
        BoundedString<67> current;
        GetCurrentDirectory(drive, current);
        full = current;
        // A root such as "C:\" already ends with "\"; a second one would leave an empty level in
        // the path.
        if (full.At(full.Length()) != '\\') full.Append('\\');
    }
    // Walk the rest component by component; full always ends with "\" meanwhile.
    BoundedString<255> component;
    // True from the start, so a path with nothing after its prefix keeps the trailing "\" and adds
    // no file name.
    bool endsWithSeparator = true;
    for (; position <= path.Length(); ++position) {
        char c = path.At(position);
        if (c == '\\') {
            AppendComponent(full, component);
            component.Clear();
            endsWithSeparator = true;
        } else {
            component.Append(UpperCaseLetter(c));
            endsWithSeparator = false;
        }
    }
    // Text after the last "\" is taken as a file name and gets no "\" of its own. A final "." or
    // ".." still names a directory, so "C:\A\.." gives "C:\".
    if (!endsWithSeparator) {
        if (component == "." || component == "..") {
            AppendComponent(full, component);
        } else {
            full.Append(component);
        }
    }
}

START_UP_ONLY void DirectoryPart(const BoundedString<255>& full, BoundedString<67>& directory) {
    uint16_t end = full.Length();
    while (end > 0 && full.At(end) != '\\' && full.At(end) != ':') --end;
    // For "C:\KELVORAN\KELVORAN.EXE" the scan stops at 12, the "\" before the file name. With no
    // separator it reaches 0 and the result is empty.
    BoundedString<255> part = full;
    part.Truncate(end);
    directory = part;
}
