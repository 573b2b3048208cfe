// kelvoran-cmd's outputs: a file a tool made in a scratch folder takes the place of the user's.
//
// A tool never writes a user's existing file in place. It writes a new file; once the tool has
// ended, that file takes the old one's place by rename (across file systems through a hidden
// copy beside it, renamed in turn; copies that a killed kelvoran-cmd left in that folder go
// first), so at every moment the old file or the whole new one is there.
// A file without any write permission bit counts as read-only and is never replaced, whoever
// runs this; neither is anything but a plain file.
#pragma once

#include <string>

// Puts the file at `made` (directory descriptor and name) in place of `target`, a host path
// whose folder exists. Empty on success, else the reason, and `made` is left where it was.
std::string PlaceOutput(int madeDirectory, const std::string& made, const std::string& target);

// Whether a host file may be given a tool's output: missing, or a plain file with a write bit.
// Empty when it may, else the reason.
std::string OutputRefusal(const std::string& target);
