#include "common/redact_forms.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

bool holds(const std::vector<std::string>& list, const std::string& form)
{
    return std::find(list.begin(), list.end(), form) != list.end();
}

} // namespace

TEST(RedactForms, EncodeAsTheToolsDo)
{
    // Each against Python's base64, binascii, html, quopri and codecs.
    EXPECT_EQ(base64("pass", false), "cGFzcw==");
    EXPECT_EQ(base64("\xfb\xff", false), "+/8=");
    EXPECT_EQ(base64("\xfb\xff", true), "-_8=");
    EXPECT_EQ(hex("Пa"), "d09f61");
    EXPECT_EQ(utf16("Пa", false), std::string("\x1f\x04" "a\0", 4));
    EXPECT_EQ(utf16("😀", true), std::string("\xd8\x3d\xde\x00", 4));
    EXPECT_EQ(utf32("a", true), std::string("\0\0\0a", 4));
    EXPECT_EQ(utf16("\xff", false), "");  // not UTF-8
    EXPECT_TRUE(holds(html_forms("it's <П>"), "it&#x27;s &lt;П&gt;"));
    EXPECT_TRUE(holds(html_forms("it's <П>"), "it&#039;s &lt;&#1055;&gt;"));
    EXPECT_TRUE(holds(html_forms("ab"), "&#97;&#98;"));
    EXPECT_TRUE(holds(html_forms("ab"), "&#x61;&#x62;"));
    EXPECT_TRUE(holds(quoted_printable_forms("a=b ё"), "a=3Db =D1=91"));
    EXPECT_TRUE(holds(quoted_printable_forms("a=b ё"), "a=3Db_=D1=91"));
}

TEST(RedactForms, FindBase64InsideALongerTextAtEachAlignment)
{
    // "Basic " + base64("u:password", false): the password stands at offset 2.
    const std::vector<std::string> inside = base64_inside("password", false);
    EXPECT_EQ(inside.size(), 3u);
    const std::string header = base64("u:password", false);
    EXPECT_TRUE(std::any_of(inside.begin(), inside.end(),
                            [&](const std::string& form) { return header.find(form) != std::string::npos; }));
    // Too few characters of its own inside a longer text: not looked for.
    EXPECT_TRUE(base64_inside("abcd", false).size() < 3);
}

TEST(RedactForms, NormalizeFoldAndStripAsTheRedactorReadsALine)
{
    EXPECT_EQ(normalize("йЁé", true), "и\xcc\x86" "Е\xcc\x88" "e\xcc\x81");
    EXPECT_EQ(normalize("и\xcc\x86" "Е\xcc\x88" "e\xcc\x81", false), "йЁé");
    EXPECT_EQ(normalize("\xff", true), "\xff");
    EXPECT_EQ(fold_case("ПАРОЛЬ Ёж ÀÉ ŁŽ ΣΩ Ab1"), "пароль ёж àé łž σω ab1");
    EXPECT_EQ(fold_case("\xd0"), "\xd0");  // a lone lead byte
    EXPECT_EQ(without_controls(std::string("p\0a\x1b[1;31ms\x1b]0;t\x07s\x7f", 18)), "pass");
    EXPECT_EQ(without_controls("b\bbo\bo_\bl d\b_"), "bol d");
    EXPECT_EQ(hex_view("70 61\t73 73 AB"), "70617373ab");
    EXPECT_TRUE(has_controls(std::string("a\0", 2)));
    EXPECT_FALSE(has_controls("plain"));
}

TEST(RedactForms, LookWithoutRegardToCaseOnlyFromEightCharacters)
{
    EXPECT_FALSE(encoded_forms("Hunter7").case_blind);
    EXPECT_TRUE(encoded_forms("Hunter78").case_blind);
    EXPECT_TRUE(holds(encoded_forms("Hunter78").folded, "hunter78"));
    EXPECT_TRUE(holds(encoded_forms("Hunter7").exact, "Hunter7"));
    EXPECT_TRUE(holds(encoded_forms("two\nlines").across, "two\r\nlines"));
}
