// UTF-8 from outside: its sequences, its characters, and the one-line text
// the journal and a terminal are given.
#include "common/utf8.h"

#include <gtest/gtest.h>

#include <string>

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
    };
    for (const Case& c : cases)
        EXPECT_EQ(message_text(c.text), c.expected) << c.text;
}

} // namespace

namespace {

TEST(Utf8Length, MeasuresAValidSequenceAndRejectsEveryMalformedOne)
{
    struct Case {
        std::string text;
        std::size_t expected;
    };
    const Case cases[] = {
        {"a", 1},
        {"\xd0\x9f", 2},                // П
        {"\xe2\x82\xac", 3},            // €
        {"\xf0\x9f\x98\x80", 4},        // an emoji
        {"\x80", 0},                    // a continuation byte alone
        {"\xc0\xaf", 0},                // an overlong "/"
        {"\xe0\x80\xaf", 0},            // an overlong "/" in three bytes
        {"\xed\xa0\x80", 0},            // a surrogate
        {"\xf4\x90\x80\x80", 0},        // past U+10FFFF
        {"\xe2\x82", 0},                // cut short by the end
        {"\xd0" "a", 0},                // a lead without its continuation
    };
    for (const Case& c : cases)
        EXPECT_EQ(utf8_length(c.text, 0), c.expected) << c.text;
}

TEST(CharacterCount, CountsCodePointsAndEachByteThatContinuesNone)
{
    EXPECT_EQ(character_count(""), 0u);
    EXPECT_EQ(character_count("норма"), 5u);
    EXPECT_EQ(character_count("a\xd0\x9f\xff"), 3u);  // a, П, a byte that is never UTF-8
    EXPECT_EQ(character_count("a\x80"), 1u);            // a stray continuation byte adds none
}

} // namespace
