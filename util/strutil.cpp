// In-place string helpers for the settings reader.
#include "util/strutil.h"

#include "platform/startonly.h"

namespace {

constexpr char Space = ' ';

}  // namespace

START_UP_ONLY void UpperCase(BoundedString<255>& text) {
    uint8_t n = text.Length();
    for (uint16_t position = 1; position <= n; ++position) {
        text.Set(position, UpperCaseLetter(text.At(position)));
    }
}

START_UP_ONLY void TrimRight(BoundedString<79>& text) {
    while (text.Length() != 0 && text.At(text.Length()) == Space) text.Delete(text.Length(), 1);
}

START_UP_ONLY void TrimLeft(BoundedString<79>& text) {
    while (!text.Empty() && text.At(1) == Space) text.Delete(1, 1);
}

START_UP_ONLY void Trim(BoundedString<255>& text) {
    // The cut to 79 comes first, so leading spaces count towards it.
    BoundedString<79> work = text;
    TrimRight(work);
    TrimLeft(work);
    text = work;
}
