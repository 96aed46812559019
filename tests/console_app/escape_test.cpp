#include "console_app/escape.h"

#include <gtest/gtest.h>

namespace {

TEST(EscapeText, WritesEveryCharacterAsPlainAscii)
{
    struct Case {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"admin", "admin"},
        {" !\"#$%&'()*+,-./:;<=>?@[]^_`{|}~", " !\"#$%&'()*+,-./:;<=>?@[]^_`{|}~"},
        {"a\\b", "a\\\\b"},
        {"\t\n\r", "\\t\\n\\r"},
        {"\x01\x1f\x7f", "\\x01\\x1f\\x7f"},
        {"\xc2\x80\xc3\xa9\xc3\xbf", "\\x80\\xe9\\xff"},                 // U+0080, é, U+00FF
        {"\xd0\x94", "\\u0414"},                                         // Д
        {"\xd0\x9f\xd0\xb0\xd1\x80\xd0\xbe\xd0\xbb\xd1\x8c", "\\u041f\\u0430\\u0440\\u043e\\u043b\\u044c"},
        {"\xc4\x80\xef\xbf\xbf", "\\u0100\\uffff"},                      // the ends of the \u range
        {"\xf0\x9f\x98\x80", "\\U0001f600"},
        {"\xf4\x8f\xbf\xbf", "\\U0010ffff"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(escape_text(c.in), c.out) << c.in;
}

TEST(EscapeText, WritesEachByteOutsideValidUtf8AsASurrogate)
{
    struct Case {
        std::string in, out;
    } cases[] = {
        {"\xff", "\\udcff"},
        {"a\x80z", "a\\udc80z"},                             // a lone continuation byte
        {"\xc3", "\\udcc3"},                                 // a sequence cut at the end
        {"\xc3(", "\\udcc3("},                               // cut before an ASCII byte
        {"\xe2\x82", "\\udce2\\udc82"},
        {"\xe2\x82\xd0\x94", "\\udce2\\udc82\\u0414"},        // the next valid letter survives
        {"\xc0\xaf", "\\udcc0\\udcaf"},                      // an overlong "/"
        {"\xe0\x80\xaf", "\\udce0\\udc80\\udcaf"},
        {"\xed\xa0\x80", "\\udced\\udca0\\udc80"},           // an encoded surrogate, U+D800
        {"\xed\xb3\xbf", "\\udced\\udcb3\\udcbf"},           // U+DCFF itself is not valid UTF-8
        {"\xed\x9f\xbf", "\\ud7ff"},                         // just below the surrogates
        {"\xee\x80\x80", "\\ue000"},                         // just above them
        {"\xf4\x90\x80\x80", "\\udcf4\\udc90\\udc80\\udc80"}, // above U+10FFFF
        {"\xf5\x80", "\\udcf5\\udc80"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(escape_text(c.in), c.out);
}

TEST(UnescapeText, GivesBackEveryTextThatEscapeTextMade)
{
    const std::string texts[] = {
        "", "a b'\"$;", "back\\slash\\", "\t\n\r", std::string("\x01\x7f\0z", 4), "é", "Дом",
        "\xf0\x9f\x98\x80", "\xff", "a\x80z", "\xc3", "\xed\xa0\x80", "\xee\x80\x80", "\xf4\x8f\xbf\xbf",
        "\\x41", "\\\\u0414",
    };
    for (const std::string& text : texts)
        EXPECT_EQ(unescape_text(escape_text(text)), text) << escape_text(text);
}

TEST(UnescapeText, KeepsABackslashThatStartsNoEscapeItMakes)
{
    struct Case {
        std::string in, out;
    } cases[] = {
        {"a\\", "a\\"},                  // at the very end
        {"\\x4", "\\x4"},                // too few digits
        {"\\u04", "\\u04"},
        {"\\U0001f60", "\\U0001f60"},
        {"\\xZZ", "\\xZZ"},              // no hex digits
        {"\\x4A", "\\x4A"},              // escape_text writes lower case only
        {"\\q", "q"},                    // another letter stands for itself
        {"\\x41\\x4", "A\\x4"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(unescape_text(c.in), c.out) << c.in;
}

} // namespace
