/*
 * Checks the in-place string helpers by table: a plain string goes in, the helper changes a
 * bounded copy, and the copy comes back as a string to compare. The rows show that only the space
 * is trimmed and only a to z are folded, and that Trim cuts before it trims.
 */
#include "util/strutil.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/testing/texts.h"

namespace {

// The two overloads differ in the capacity the helper takes, so the helper's name alone picks the
// right one: UpperCase and Trim come here, TrimRight and TrimLeft go to the other.
std::string Applied(void (*operation)(BoundedString<255>&), const std::string& input) {
    BoundedString<255> text = Make<255>(input);
    operation(text);
    return Text(text);
}

std::string Applied(void (*operation)(BoundedString<79>&), const std::string& input) {
    BoundedString<79> text = Make<79>(input);
    operation(text);
    return Text(text);
}

TEST(UpperCase, FoldsOnlyLatinSmallLetters) {
    struct Case {
        std::string Input, Expected;
    } cases[] = {
        {"dir16=c:\\pcad\\v16\\", "DIR16=C:\\PCAD\\V16\\"},
        {"azAZ09`{@[", "AZAZ09`{@["},
        {"", ""},
        // Code page 866 letters of both cases, and the bytes around them, stay as they are.
        {"\xa0\xaf\xe0\xef\x80\x9f\xf1", "\xa0\xaf\xe0\xef\x80\x9f\xf1"},
        {std::string(255, 'q'), std::string(255, 'Q')},
    };
    // The row of 255 letters reaches the last position; the loop in UpperCase ends there because
    // its counter is wider than 8 bits.
    for (const Case& c : cases) EXPECT_EQ(Applied(UpperCase, c.Input), c.Expected) << c.Input;
}

TEST(UpperCase, LeavesEveryByteButAToZ) {
    std::string all;
    // Codes 1 to 255 make 255 bytes, exactly the capacity, so no byte is lost before the fold.
    for (int code = 1; code < 256; ++code) all += static_cast<char>(code);
    std::string expected = all;
    for (char& c : expected)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    EXPECT_EQ(Applied(UpperCase, all), expected);
}

struct TrimCase {
    std::string Input, Right, Left;
};

TEST(TrimRightAndLeft, RemoveOnlySpacesAtTheirEnd) {
    TrimCase cases[] = {
        {"  AB  ", "  AB", "AB  "},
        {"A B", "A B", "A B"},
        {"", "", ""},
        {"     ", "", ""},
        // A tab is an ordinary character and stops the trimming.
        {"AB \t", "AB \t", "AB \t"},
        {"AB\t ", "AB\t", "AB\t "},
        {"\t AB", "\t AB", "\t AB"},
        {" \tAB", " \tAB", "\tAB"},
        {std::string(79, ' '), "", ""},
    };
    // Each helper gets its own fresh copy, so one trim does not affect the other.
    for (const TrimCase& c : cases) {
        EXPECT_EQ(Applied(TrimRight, c.Input), c.Right) << "[" << c.Input << "]";
        EXPECT_EQ(Applied(TrimLeft, c.Input), c.Left) << "[" << c.Input << "]";
    }
}

TEST(Trim, CutsToSeventyNineBeforeTrimming) {
    std::string letters75;
    for (int i = 0; i < 75; ++i) letters75 += static_cast<char>('A' + i % 26);
    std::string exact79(79, 'X');
    struct Case {
        std::string Input, Expected;
    } cases[] = {
        {"  AB  ", "AB"},
        {"  A B  ", "A B"},
        {"", ""},
        {"   ", ""},
        {"\tAB\t", "\tAB\t"},
        {std::string(10, ' ') + letters75, letters75.substr(0, 69)},
        {std::string(79, ' ') + "AFTER", ""},
        {std::string(79, ' ') + std::string(100, 'Z'), ""},
        {exact79, exact79},
        {exact79 + "Y", exact79},
        {std::string(78, 'X') + " Y", std::string(78, 'X')},
        {std::string(255, 'W'), std::string(79, 'W')},
        {"  \xa0\xe0  ", "\xa0\xe0"},
    };
    // Ten spaces and 75 letters are cut to 79, which leaves 69 letters after trimming. With 78 X,
    // a space and "Y", the cut drops the "Y", so the space becomes the last byte and goes too.
    for (const Case& c : cases)
        EXPECT_EQ(Applied(Trim, c.Input), c.Expected) << "[" << c.Input << "]";
}

}  // namespace
