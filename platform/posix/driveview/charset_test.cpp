/*
 * Checks the conversions between code page 866, Unicode and the character sets of terminals and
 * host file names. The code point functions are compared with iconv itself, while the output and
 * input tables are compared with bytes written out by hand. The last test sends a file name to DOS
 * form and back through one pair of strings, so its steps depend on their order.
 */
#include "platform/posix/driveview/charset.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Charset, TableAgreesWithIconvForEveryByte) {
    // Naming the byte order keeps a byte order mark out of the result, so one character is exactly
    // four bytes.
    const CharsetConverter converter("UTF-32LE", "CP866");
    ASSERT_TRUE(converter.IsOpen());
    for (int byte = 0; byte < 256; ++byte) {
        const char in = static_cast<char>(byte);
        std::string out;
        // The explicit length lets byte 0 through as a character instead of ending the text.
        ASSERT_TRUE(converter.Convert(std::string_view(&in, 1), out));
        ASSERT_EQ(out.size(), 4u);
        // Each byte goes through uint8_t because a signed char would spread its sign over the
        // higher bits. Byte 80h arrives as 10 04 00 00 and gives 0x0410.
        const uint32_t expected = static_cast<uint8_t>(out[0]) | static_cast<uint8_t>(out[1]) << 8 |
                                  static_cast<uint8_t>(out[2]) << 16 |
                                  static_cast<uint32_t>(static_cast<uint8_t>(out[3])) << 24;
        EXPECT_EQ(Cp866ToUnicode(static_cast<uint8_t>(byte)), expected) << "byte " << byte;
        EXPECT_EQ(Cp866FromUnicode(expected), byte) << "byte " << byte;
    }
    EXPECT_EQ(Cp866FromUnicode(0x20AC), -1);  // the euro sign
}

TEST(Charset, RecognisesUtf8Names) {
    EXPECT_TRUE(IsUtf8Codeset("UTF-8"));
    EXPECT_TRUE(IsUtf8Codeset("utf8"));
    EXPECT_FALSE(IsUtf8Codeset("ANSI_X3.4-1968"));
    EXPECT_FALSE(IsUtf8Codeset("KOI8-R"));
}

struct OutputCase {
    const char* Codeset;
    uint8_t Byte;
    std::string Expected;
};

class CharsetOutput : public testing::TestWithParam<OutputCase> {};

TEST_P(CharsetOutput, Converts) {
    const auto table = BuildOutputTable(GetParam().Codeset);
    EXPECT_EQ(table[GetParam().Byte], GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CharsetOutput,
    testing::Values(OutputCase{"UTF-8", 'A', "A"}, OutputCase{"UTF-8", 7, "\a"},
                    OutputCase{"UTF-8", 0x1B, "\x1b"}, OutputCase{"UTF-8", 0x80, "А"},
                    OutputCase{"UTF-8", 0xA6, "ж"}, OutputCase{"UTF-8", 0xE0, "р"},
                    OutputCase{"UTF-8", 0xCD, "═"}, OutputCase{"UTF-8", 0xF1, "ё"},
                    OutputCase{"UTF-8", 0xFF, "\u00a0"}, OutputCase{"KOI8-R", 0x86, "\xf6"},
                    OutputCase{"KOI8-R", 0xA6, "\xd6"}, OutputCase{"CP866", 0xA6, "\xa6"},
                    OutputCase{"CP1251", 0x86, "\xc6"},
                    // Not there at all, and no such codeset: a question mark, never nothing.
                    OutputCase{"ANSI_X3.4-1968", 'A', "A"},
                    // No look-alikes: "Ж" is not "ZH", which would take two cells.
                    OutputCase{"ANSI_X3.4-1968", 0x86, "?"},
                    OutputCase{"NO-SUCH-CODESET", 0xA6, "?"},
                    OutputCase{"NO-SUCH-CODESET", 'z', "z"}));

TEST(Charset, EveryByteWritesSomething) {
    for (const char* codeset : {"UTF-8", "KOI8-R", "CP1251", "ISO-8859-1", "ANSI_X3.4-1968"}) {
        const auto table = BuildOutputTable(codeset);
        for (int byte = 0; byte < 256; ++byte) {
            // Byte 0 counts too: its entry must be a string holding one NUL, not an empty string.
            EXPECT_FALSE(table[byte].empty()) << codeset << " byte " << byte;
        }
    }
}

TEST(Charset, InputTableMapsBackToCp866) {
    const auto koi = BuildInputTable("KOI8-R");
    // The table covers only the upper half, so byte F6h sits at index 76h.
    EXPECT_EQ(koi[0xF6 - 0x80], 0x86);  // Ж
    EXPECT_EQ(koi[0xD6 - 0x80], 0xA6);  // ж
    const auto latin = BuildInputTable("ISO-8859-1");
    EXPECT_EQ(latin[0xE9 - 0x80], -1);    // é: code page 866 has none
    EXPECT_EQ(latin[0xB0 - 0x80], 0xF8);  // the degree sign
    const auto none = BuildInputTable("NO-SUCH-CODESET");
    EXPECT_EQ(none[0], -1);
}

TEST(DriveView, CharsetRoundTrip) {
    std::string dos;
    EXPECT_TRUE(DriveToDos("Привет, мир", dos));
    EXPECT_EQ(dos, "\x8F\xE0\xA8\xA2\xA5\xE2, \xAC\xA8\xE0");
    std::string host;
    EXPECT_TRUE(DriveToHost(dos, host));
    EXPECT_EQ(host, "Привет, мир");
    // The literal is split because "\xAC" followed directly by "b" would be read as one longer hex
    // escape.
    EXPECT_FALSE(
        DriveToDos("a\xE2\x82\xAC"
                   "b",
                   dos));  // the euro sign
    // The three bytes of the euro sign leave a single NUL, and the length is given so that the
    // comparison reaches past it.
    EXPECT_EQ(dos, std::string("a\0b", 3));
}

}  // namespace
