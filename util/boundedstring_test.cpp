/*
 * Checks the fixed-capacity text by building small values, changing them in place and reading the
 * result back through Text. The cases sit on the edges: one byte past the capacity, position 0,
 * the position after the last byte, empty texts and arguments above 255. The tests share no state,
 * so their order does not matter.
 */
#include "util/boundedstring.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/testing/texts.h"

namespace {

TEST(BoundedString, LongerValuesAreCutToTheCapacity) {
    BoundedString<3> fromText("ABCDE");
    EXPECT_EQ(Text(fromText), "ABC");

    BoundedString<3> appended("AB");
    appended.Append("CD");
    appended.Append('E');
    EXPECT_EQ(Text(appended), "ABC");

    // The length of 300 is held to 255 before it is narrowed to 16 bits. The temporary string
    // lives until the end of the statement, long enough for the copy.
    BoundedString<255> wide(std::string(300, 'x').c_str());
    EXPECT_EQ(wide.Length(), 255);
    BoundedString<79> narrow = wide;
    EXPECT_EQ(narrow.Length(), 79);
    BoundedString<12> assigned("old");
    assigned = narrow;
    EXPECT_EQ(Text(assigned), std::string(12, 'x'));

    BoundedString<67> widened = BoundedString<12>("short");
    EXPECT_EQ(Text(widened), "short");
}

TEST(BoundedString, SelfAssignmentKeepsTheText) {
    BoundedString<10> text("keep");
    BoundedString<10>& same = text;
    // Equal capacities select the defaulted assignment, not the template that goes through a copy.
    text = same;
    EXPECT_EQ(Text(text), "keep");
}

TEST(BoundedString, PositionsCountFromOne) {
    BoundedString<10> text("ABC");
    EXPECT_EQ(text.At(1), 'A');
    EXPECT_EQ(text.At(3), 'C');
    EXPECT_EQ(text.At(0), '\0');
    EXPECT_EQ(text.At(4), '\0');
    text.Set(2, 'x');
    text.Set(0, 'y');
    text.Set(4, 'z');
    EXPECT_EQ(Text(text), "AxC");
}

TEST(BoundedString, DeleteAsPascalDoes) {
    struct Case {
        const char* Text;
        uint16_t Position, Count;
        const char* Expected;
    } cases[] = {
        {"ABCDE", 1, 1, "BCDE"},  {"ABCDE", 5, 1, "ABCD"},  {"ABCDE", 2, 2, "ADE"},
        {"ABCDE", 3, 99, "AB"},   {"ABCDE", 0, 1, "ABCDE"}, {"ABCDE", 6, 1, "ABCDE"},
        {"ABCDE", 2, 0, "ABCDE"}, {"", 1, 1, ""},           {"A", 1, 1, ""},
    };
    for (const Case& c : cases) {
        BoundedString<10> text(c.Text);
        // For "ABCDE" with 2, 2 the bytes D and E move down to places 2 and 3 and the length falls
        // to 3.
        text.Delete(c.Position, c.Count);
        EXPECT_EQ(Text(text), c.Expected) << c.Text << " " << c.Position << " " << c.Count;
    }
}

TEST(BoundedString, FindAsPascalPosDoes) {
    struct Case {
        const char* Text;
        const char* Needle;
        uint8_t Expected;
    } cases[] = {
        {"DIR16=C:\\", "=", 6}, {"DIR16=C:\\", "DIR16", 1}, {"DIR16", "16", 4}, {"ABAB", "AB", 1},
        {"ABC", "", 0},         {"AB", "ABC", 0},           {"", "A", 0},       {"ABC", "c", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BoundedString<20>(c.Text).Find(c.Needle), c.Expected)
            << c.Text << " " << c.Needle;
}

TEST(BoundedString, FullCapacityAndBytesFromTheUpperHalf) {
    // The whole byte range is data: 255 bytes fit, and 0xFF is not taken for an end.
    BoundedString<255> text;
    for (int i = 0; i < 300; ++i) text.Append(static_cast<char>(0xFF));
    EXPECT_EQ(text.Length(), 255);
    EXPECT_EQ(static_cast<unsigned char>(text.At(255)), 0xFF);
    // The comparison has to be made at 16 bits: narrowed to 8, 300 would become 44 and cut the
    // text.
    text.Truncate(300);
    EXPECT_EQ(text.Length(), 255);
    text.Truncate(2);
    EXPECT_EQ(text.Length(), 2);
}

TEST(BoundedString, EqualityComparesLengthAndBytes) {
    EXPECT_TRUE(BoundedString<5>("AB") == BoundedString<9>("AB"));
    EXPECT_FALSE(BoundedString<5>("AB") == BoundedString<9>("ABC"));
    EXPECT_FALSE(BoundedString<5>("AB") == "Ab");
    // A default value leaves its bytes unset; with both lengths 0 none of them is read.
    EXPECT_TRUE(BoundedString<5>() == "");
}

}  // namespace
