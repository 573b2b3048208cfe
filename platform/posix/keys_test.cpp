#include "platform/posix/keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/posix/driveview/charset.h"

namespace {

using Codes = std::vector<int>;

// Feeds `bytes`, then lets the Esc timeout run out, and gives every key code decoded.
Codes Decode(KeyDecoder& decoder, const std::string& bytes) {
    decoder.Feed(bytes.data(), bytes.size());
    if (decoder.Incomplete()) decoder.Expire();
    Codes codes;
    while (decoder.HasKey()) codes.push_back(decoder.TakeKey());
    return codes;
}

struct KeyCase {
    const char* Name;
    std::string Bytes;
    Codes Expected;
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.Name; }

class Utf8Keys : public testing::TestWithParam<KeyCase> {};

TEST_P(Utf8Keys, Decode) {
    KeyDecoder decoder;
    EXPECT_EQ(Decode(decoder, GetParam().Bytes), GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Utf8Keys,
    testing::Values(
        // Ordinary keys.
        KeyCase{"Letter", "a", {'a'}}, KeyCase{"Digits", "120", {'1', '2', '0'}},
        KeyCase{"Space", " ", {' '}}, KeyCase{"Tilde", "~", {'~'}}, KeyCase{"CtrlC", "\x03", {3}},
        KeyCase{"Tab", "\t", {9}}, KeyCase{"EnterCr", "\r", {13}}, KeyCase{"EnterLf", "\n", {13}},
        KeyCase{"BackspaceDel", "\x7f", {8}}, KeyCase{"BackspaceCtrlH", "\x08", {8}},
        KeyCase{"CtrlAt", std::string(1, '\0'), {0, 0x03}}, KeyCase{"LoneEsc", "\x1b", {27}},
        KeyCase{"TwoEscs", "\x1b\x1b", {27, 27}},
        // Characters that code page 866 has.
        KeyCase{"CyrillicCapital", "Ж", {0x86}}, KeyCase{"CyrillicSmall", "ж", {0xA6}},
        KeyCase{"CyrillicSmallEr", "р", {0xE0}}, KeyCase{"Yo", "Ёё", {0xF0, 0xF1}},
        KeyCase{"BoxDrawing", "═", {0xCD}}, KeyCase{"NoBreakSpace", "\u00a0", {0xFF}},
        KeyCase{"Numero", "№", {0xFC}},
        // Characters it lacks, and broken UTF-8, are dropped; what follows still counts.
        KeyCase{"Euro", "€x", {'x'}}, KeyCase{"Emoji", "\U0001F600x", {'x'}},
        KeyCase{"StrayContinuation", "\x80x", {'x'}}, KeyCase{"CutShort", "\xd0x", {'x'}},
        KeyCase{"OverlongUtf8", "\xe0\x81\x81x", {'x'}},
        KeyCase{"Surrogate", "\xed\xa0\x80x", {'x'}}, KeyCase{"InvalidLead", "\xffx", {'x'}},
        // Function keys: xterm and VT220 (SS3 F1-F4), rxvt and VT220 (CSI n ~), Linux console.
        KeyCase{"F1Ss3", "\x1bOP", {0, 0x3B}}, KeyCase{"F2Ss3", "\x1bOQ", {0, 0x3C}},
        KeyCase{"F3Ss3", "\x1bOR", {0, 0x3D}}, KeyCase{"F4Ss3", "\x1bOS", {0, 0x3E}},
        KeyCase{"F1Tilde", "\x1b[11~", {0, 0x3B}}, KeyCase{"F4Tilde", "\x1b[14~", {0, 0x3E}},
        KeyCase{"F5", "\x1b[15~", {0, 0x3F}}, KeyCase{"F6", "\x1b[17~", {0, 0x40}},
        KeyCase{"F7", "\x1b[18~", {0, 0x41}}, KeyCase{"F8", "\x1b[19~", {0, 0x42}},
        KeyCase{"F9", "\x1b[20~", {0, 0x43}}, KeyCase{"F10", "\x1b[21~", {0, 0x44}},
        KeyCase{"F11", "\x1b[23~", {0, 0x85}}, KeyCase{"F12", "\x1b[24~", {0, 0x86}},
        KeyCase{"F1Linux", "\x1b[[A", {0, 0x3B}}, KeyCase{"F5Linux", "\x1b[[E", {0, 0x3F}},
        KeyCase{"F1CtrlXterm", "\x1b[1;5P", {0, 0x3B}},
        KeyCase{"F5CtrlXterm", "\x1b[15;5~", {0, 0x3F}},
        KeyCase{"F1ShiftOldXterm", "\x1bO2P", {0, 0x3B}},
        KeyCase{"F5CtrlRxvt", "\x1b[15^", {0, 0x3F}}, KeyCase{"F5ShiftRxvt", "\x1b[15$", {0, 0x3F}},
        KeyCase{"F5CtrlShiftRxvt", "\x1b[15@", {0, 0x3F}},
        // Cursor keys in both cursor modes, with and without modifiers.
        KeyCase{"UpCsi", "\x1b[A", {0, 0x48}}, KeyCase{"DownCsi", "\x1b[B", {0, 0x50}},
        KeyCase{"RightCsi", "\x1b[C", {0, 0x4D}}, KeyCase{"LeftCsi", "\x1b[D", {0, 0x4B}},
        KeyCase{"UpSs3", "\x1bOA", {0, 0x48}}, KeyCase{"LeftSs3", "\x1bOD", {0, 0x4B}},
        KeyCase{"CtrlUp", "\x1b[1;5A", {0, 0x48}}, KeyCase{"ShiftUpRxvt", "\x1b[a", {0, 0x48}},
        KeyCase{"CtrlDownRxvt", "\x1bOb", {0, 0x50}}, KeyCase{"HomeCsi", "\x1b[H", {0, 0x47}},
        KeyCase{"EndCsi", "\x1b[F", {0, 0x4F}}, KeyCase{"HomeSs3", "\x1bOH", {0, 0x47}},
        KeyCase{"EndSs3", "\x1bOF", {0, 0x4F}}, KeyCase{"HomeVt220", "\x1b[1~", {0, 0x47}},
        KeyCase{"EndVt220", "\x1b[4~", {0, 0x4F}}, KeyCase{"HomeRxvt", "\x1b[7~", {0, 0x47}},
        KeyCase{"EndRxvt", "\x1b[8~", {0, 0x4F}}, KeyCase{"CtrlHome", "\x1b[1;5H", {0, 0x47}},
        KeyCase{"Insert", "\x1b[2~", {0, 0x52}}, KeyCase{"Delete", "\x1b[3~", {0, 0x53}},
        KeyCase{"PageUp", "\x1b[5~", {0, 0x49}}, KeyCase{"PageDown", "\x1b[6~", {0, 0x51}},
        KeyCase{"ShiftDelete", "\x1b[3;2~", {0, 0x53}}, KeyCase{"ShiftTab", "\x1b[Z", {0, 0x0F}},
        // The keypad in application mode.
        KeyCase{"KeypadEnter", "\x1bOM", {13}}, KeyCase{"KeypadDigit", "\x1bOq", {'1'}},
        KeyCase{"KeypadMinus", "\x1bOm", {'-'}},
        // Alt and a key: the scan code of that key.
        KeyCase{"AltA",
                "\x1b"
                "a",
                {0, 0x1E}},
        KeyCase{"AltB",
                "\x1b"
                "b",
                {0, 0x30}},
        KeyCase{"AltQ", "\x1bq", {0, 0x10}}, KeyCase{"AltZ", "\x1bz", {0, 0x2C}},
        KeyCase{"AltM", "\x1bm", {0, 0x32}}, KeyCase{"AltShiftX", "\x1bX", {0, 0x2D}},
        KeyCase{"AltShiftO", "\x1bO", {0, 0x18}},
        KeyCase{"Alt1",
                "\x1b"
                "1",
                {0, 0x78}},
        KeyCase{"Alt9",
                "\x1b"
                "9",
                {0, 0x80}},
        KeyCase{"Alt0",
                "\x1b"
                "0",
                {0, 0x81}},
        KeyCase{"AltMinus", "\x1b-", {0, 0x82}}, KeyCase{"AltEquals", "\x1b=", {0, 0x83}},
        KeyCase{"AltBracketClose", "\x1b]", {0, 0x1B}},
        KeyCase{"AltBracketOpen", "\x1b[", {0, 0x1A}}, KeyCase{"AltSemicolon", "\x1b;", {0, 0x27}},
        KeyCase{"AltSlash", "\x1b/", {0, 0x35}}, KeyCase{"AltBackspace", "\x1b\x7f", {0, 0x0E}},
        KeyCase{"AltEnter", "\x1b\r", {0, 0x1C}},
        // Esc before a key that Alt does nothing with stands alone.
        KeyCase{"EscSpace", "\x1b ", {27, ' '}}, KeyCase{"EscCtrlC", "\x1b\x03", {27, 3}},
        KeyCase{"EscCyrillic", "\x1bж", {27, 0xA6}},
        // Unknown sequences are dropped whole, and so are reports that are not keys.
        KeyCase{"UnknownTilde", "\x1b[99~x", {'x'}}, KeyCase{"UnknownFinal", "\x1b[5Jx", {'x'}},
        KeyCase{"UnknownSs3", "\x1bOzx", {'x'}}, KeyCase{"PrivateForm", "\x1b[?1;2cx", {'x'}},
        KeyCase{"CursorReport", "\x1b[12;40Rx", {'x'}},
        KeyCase{"ModifyOtherKeys", "\x1b[27;5;13~x", {'x'}},
        KeyCase{"Intermediate", "\x1b[1 Ax", {'x'}},
        KeyCase{"TooLongSequence", "\x1b[" + std::string(40, '1') + "~x", {'x'}},
        KeyCase{"UnknownLinux", "\x1b[[Zx", {'x'}},
        // A sequence broken off by a control code or an Esc: the rest counts on its own.
        KeyCase{"BrokenByEnter", "\x1b[1\r", {13}},
        KeyCase{"BrokenByEsc", "\x1b[1\x1b[A", {0, 0x48}},
        KeyCase{"UnfinishedDropped", "\x1b[1;5", {}},
        // Several keys in one read.
        KeyCase{"Burst", "a\x1b[Ab\x1bOP\r", {'a', 0, 0x48, 'b', 0, 0x3B, 13}},
        // rxvt's Alt with a cursor key: the key alone.
        KeyCase{"AltUpRxvt", "\x1b\x1b[A", {0, 0x48}},
        KeyCase{"AltF1Rxvt", "\x1b\x1bOP", {0, 0x3B}},
        KeyCase{"ThreeEscs", "\x1b\x1b\x1b", {27, 27, 27}},
        KeyCase{"EscThenAltA",
                "\x1b\x1b"
                "a",
                {27, 0, 0x1E}},
        KeyCase{"EscThenAltBracket", "\x1b\x1b[", {27, 0, 0x1A}},
        KeyCase{"EscThenEscSpace", "\x1b\x1b ", {27, 27, ' '}}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(KeyDecoder, HoldsAnEscUntilTheTimeoutOrTheNextByte) {
    KeyDecoder decoder;
    decoder.Feed(0x1B);
    EXPECT_TRUE(decoder.Incomplete());
    EXPECT_FALSE(decoder.HasKey());
    decoder.Feed('[');
    EXPECT_TRUE(decoder.Incomplete());
    decoder.Feed('A');
    EXPECT_FALSE(decoder.Incomplete());
    ASSERT_TRUE(decoder.HasKey());
    EXPECT_EQ(decoder.TakeKey(), 0);
    EXPECT_EQ(decoder.TakeKey(), 0x48);

    decoder.Feed(0x1B);
    decoder.Expire();
    EXPECT_FALSE(decoder.Incomplete());
    ASSERT_TRUE(decoder.HasKey());
    EXPECT_EQ(decoder.TakeKey(), 27);
    EXPECT_FALSE(decoder.HasKey());
}

TEST(KeyDecoder, SequenceSplitAcrossReadsStillDecodes) {
    KeyDecoder decoder;
    const std::string bytes = "\x1b[15;5~ж";
    for (char c : bytes) decoder.Feed(static_cast<uint8_t>(c));
    Codes codes;
    while (decoder.HasKey()) codes.push_back(decoder.TakeKey());
    EXPECT_EQ(codes, (Codes{0, 0x3F, 0xA6}));
}

TEST(KeyDecoder, ClearDropsKeysAndUnfinishedSequences) {
    KeyDecoder decoder;
    decoder.Feed("ab\x1b[1", 5);
    decoder.Clear();
    EXPECT_FALSE(decoder.HasKey());
    EXPECT_FALSE(decoder.Incomplete());
    EXPECT_EQ(Decode(decoder, "A"), Codes{'A'}) << "the cut sequence does not swallow the next key";
}

TEST(KeyDecoder, SingleByteCharsetUsesItsTable) {
    KeyDecoder decoder(BuildInputTable("KOI8-R"));
    // KOI8-R: F6h is "Ж", D6h "ж", A3h "ё"; 80h is a box-drawing piece CP866 has too; the
    // bytes pass unchanged below 80h, and Esc sequences decode as ever.
    EXPECT_EQ(Decode(decoder,
                     "\xf6\xd6\xa3"
                     "a\x1bOP"),
              (Codes{0x86, 0xA6, 0xF1, 'a', 0, 0x3B}));
    // A UTF-8 sequence means nothing here: its bytes are KOI8-R letters.
    EXPECT_EQ(Decode(decoder, "\xd0\x96"), (Codes{0xAF, 0xFB}));  // "п", "√"
}

TEST(KeyDecoder, Cp866TerminalPassesBytesThrough) {
    KeyDecoder decoder(BuildInputTable("CP866"));
    EXPECT_EQ(Decode(decoder, "\x86\xa6\xff"), (Codes{0x86, 0xA6, 0xFF}));
}

}  // namespace
