// In-place string helpers for the settings reader. Only the space (32) counts as blank, and
// only the Latin letters a to z have capitals; every other byte, code page 866 letters
// included, stays as it is.
#pragma once

#include "util/boundedstring.h"

// A Latin small letter's capital; every other byte as it is. The one fold of the program and its
// hosts: DOS names, paths and settings keys all compare by it.
constexpr char UpperCaseLetter(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

// Each Latin small letter becomes its capital; the length does not change.
void UpperCase(BoundedString<255>& text);

// Removes all spaces at the end.
void TrimRight(BoundedString<79>& text);

// Removes all spaces at the start.
void TrimLeft(BoundedString<79>& text);

// Cuts the text to its first 79 characters, then removes spaces at both ends.
void Trim(BoundedString<255>& text);
