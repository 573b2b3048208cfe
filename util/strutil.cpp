// In-place string helpers for the settings reader.
#include "util/strutil.h"

namespace {

constexpr char Space = ' ';

}  // namespace

void UpperCase(BoundedString<255>& Text) {
    uint8_t n = Text.Length();
    for (uint16_t position = 1; position <= n; ++position) {
        Text.Set(position, UpperCaseLetter(Text.At(position)));
    }
}

void TrimRight(BoundedString<79>& Text) {
    while (Text.Length() != 0 && Text.At(Text.Length()) == Space) Text.Delete(Text.Length(), 1);
}

void TrimLeft(BoundedString<79>& Text) {
    while (!Text.Empty() && Text.At(1) == Space) Text.Delete(1, 1);
}

void Trim(BoundedString<255>& Text) {
    // The cut to 79 comes first, so leading spaces count towards it.
    BoundedString<79> work = Text;
    TrimRight(work);
    TrimLeft(work);
    Text = work;
}
