// UTF-8 from outside: its sequences, its characters, and the one-line text
// the journal and a terminal are given.
#include "common/utf8.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

TEST(MessageText, IsValidUtf8OnOneLine)
{
    struct Case {
        std::string text, expected;
    } cases[] = {
        {"ws01 Пароль", "ws01 Пароль"},
        {"a\nb\tc\x7f", "a\\x0ab\\x09c\\x7f"},
        {"bad\xff" "byte", "bad\\xff" "byte"},
        {"cut \xd0", "cut \\xd0"},                   // a sequence cut short
        {"\xc0\xaf", "\\xc0\\xaf"},                 // an overlong "/"
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},        // a surrogate
        {"\xc2\x9b" "2J", "\\xc2\\x9b" "2J"},          // CSI, a C1 control
        {"\xc2\xa0\xc2\xab", "\xc2\xa0\xc2\xab"},     // no-break space and «: kept
        // A right-to-left override (ws01-txt.exe shown as ws01-exe.txt), a
        // line separator, an isolate and a byte order mark.
        {"ws01-\xe2\x80\xaetxt.exe", "ws01-\\xe2\\x80\\xaetxt.exe"},
        {"a\xe2\x80\xa8" "b\xe2\x81\xa6\xef\xbb\xbf", "a\\xe2\\x80\\xa8" "b\\xe2\\x81\\xa6\\xef\\xbb\\xbf"},
        {"\xe2\x80\xa7\xe2\x80\xaf", "\xe2\x80\xa7\xe2\x80\xaf"},  // the neighbours U+2027 and U+202F: kept
    };
    for (const Case& c : cases)
        EXPECT_EQ(message_text(c.text), c.expected) << c.text;
}

} // namespace

namespace {

TEST(Utf8Decode, ReadsAValidSequenceAndRejectsEveryMalformedOne)
{
    struct Case {
        std::string text;
        std::size_t length;
        std::uint32_t point;  // 0xffffffff: left as it was
    };
    const std::uint32_t UNTOUCHED = 0xffffffff;
    const Case cases[] = {
        {"a", 1, 'a'},
        {std::string(1, '\0'), 1, 0},
        {"\x7f", 1, 0x7f},
        {"\xc2\x80", 2, 0x80},                // the least of two bytes
        {"\xd0\x9f", 2, 0x41f},               // П
        {"\xe2\x82\xac", 3, 0x20ac},          // €
        {"\xef\xbf\xbf", 3, 0xffff},
        {"\xf0\x9f\x98\x80", 4, 0x1f600},     // an emoji
        {"\xf4\x8f\xbf\xbf", 4, 0x10ffff},    // the last code point
        {"\x80", 0, UNTOUCHED},                // a continuation byte alone
        {"\xc0\xaf", 0, UNTOUCHED},            // an overlong "/"
        {"\xc1\xbf", 0, UNTOUCHED},
        {"\xe0\x80\xaf", 0, UNTOUCHED},        // an overlong "/" in three bytes
        {"\xf0\x8f\xbf\xbf", 0, UNTOUCHED},    // an overlong U+FFFF in four
        {"\xed\xa0\x80", 0, UNTOUCHED},        // a surrogate
        {"\xed\xbf\xbf", 0, UNTOUCHED},
        {"\xf4\x90\x80\x80", 0, UNTOUCHED},    // past U+10FFFF
        {"\xf5\x80\x80\x80", 0, UNTOUCHED},
        {"\xff", 0, UNTOUCHED},
        {"\xe2\x82", 0, UNTOUCHED},            // cut short by the end
        {"\xd0" "a", 0, UNTOUCHED},             // a lead without its continuation
        {"\xe2\x82" "a", 0, UNTOUCHED},
    };
    for (const Case& c : cases) {
        std::uint32_t point = UNTOUCHED;
        EXPECT_EQ(utf8_decode(c.text, 0, point), c.length) << c.text;
        EXPECT_EQ(point, c.point) << c.text;
        EXPECT_EQ(utf8_length(c.text, 0), c.length) << c.text;
    }
    // Only the bytes from `at` on count, and none past the text's end.
    std::uint32_t point = 0;
    EXPECT_EQ(utf8_decode("x\xd0\x9f", 1, point), 2u);
    EXPECT_EQ(point, 0x41fu);
    EXPECT_EQ(utf8_decode(std::string_view("\xd0\x9f", 1), 0, point), 0u);
}

TEST(Utf8Encode, WritesEachCodePointInAsFewBytesAsItTakesAndDecodesBack)
{
    const struct {
        std::uint32_t point;
        std::string bytes;
    } cases[] = {
        {0, std::string(1, '\0')}, {'a', "a"},          {0x7f, "\x7f"},
        {0x80, "\xc2\x80"},        {0x41f, "\xd0\x9f"},  {0x7ff, "\xdf\xbf"},
        {0x800, "\xe0\xa0\x80"},   {0xffff, "\xef\xbf\xbf"}, {0x10000, "\xf0\x90\x80\x80"},
        {0x10ffff, "\xf4\x8f\xbf\xbf"},
        {0xdc80, "\xed\xb2\x80"},  // a surrogate: written, never read back
    };
    for (const auto& c : cases) {
        std::string out = "x";
        put_utf8(out, c.point);
        EXPECT_EQ(out, "x" + c.bytes) << c.point;
        char bytes[4] = {};
        EXPECT_EQ(utf8_encode(c.point, bytes), c.bytes.size()) << c.point;
        EXPECT_EQ(std::string(bytes, c.bytes.size()), c.bytes) << c.point;
        std::uint32_t back = 0;
        const bool surrogate = c.point >= 0xd800 && c.point <= 0xdfff;
        EXPECT_EQ(utf8_decode(c.bytes, 0, back), surrogate ? 0 : c.bytes.size()) << c.point;
        if (!surrogate) {
            EXPECT_EQ(back, c.point);
        }
    }
}

TEST(CodePoints, AreEachCharactersOrFalseAtTheFirstMalformedSequence)
{
    std::vector<std::uint32_t> points = {7};
    EXPECT_TRUE(code_points("", points));
    EXPECT_TRUE(points.empty()) << "what was there before is gone";
    EXPECT_TRUE(code_points("aП€\xf0\x9f\x98\x80", points));
    EXPECT_EQ(points, (std::vector<std::uint32_t>{'a', 0x41f, 0x20ac, 0x1f600}));
    EXPECT_FALSE(code_points("aП\xff€", points));
    EXPECT_EQ(points, (std::vector<std::uint32_t>{'a', 0x41f}));
}

TEST(CharacterCount, CountsCodePointsAndEachByteThatContinuesNone)
{
    EXPECT_EQ(character_count(""), 0u);
    EXPECT_EQ(character_count("норма"), 5u);
    EXPECT_EQ(character_count("a\xd0\x9f\xff"), 3u);  // a, П, a byte that is never UTF-8
    EXPECT_EQ(character_count("a\x80"), 1u);            // a stray continuation byte adds none
}

} // namespace
