// Drive view: host paths and the split of a DOS path, below every part of the drive view.
#pragma once

#include <time.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// "\" and "/" both separate the components of a DOS path.
bool IsSeparator(char c);

// `directory` and `name` joined by one "/".
std::string JoinPath(const std::string& directory, std::string_view name);

// Drops the last level of an absolute host path; "/" stays "/".
void DropLastLevel(std::string& path);

// The folder of an absolute host path: the path without its last level ("/" for "/a").
std::string FolderOf(std::string path);

// The host's current directory, or empty when it cannot be read.
std::string CurrentDirectory();

// Opens a host directory for fstat and openat; -1 (errno set) when it cannot.
int OpenDirectory(const std::string& path);

bool SameTime(const timespec& a, const timespec& b);

// A DOS path's starting host directory (the root for "\" or "/" in front, the current
// directory otherwise) and its components. 15 for a drive other than C:, 3 for a NUL byte,
// two separators in a row or an unreadable current directory.
uint16_t SplitDosPath(std::string_view dos, std::string& start,
                      std::vector<std::string_view>& components);
