#include "common/redact.h"

#include <cctype>
#include <cstdio>
#include <gtest/gtest.h>

#include "domain_install/scripts.h"

namespace {

// Encoders as the tools that print a password write it; the redactor must
// read the password back from each.

// Python's repr() of a text: single quotes unless the text holds one and no
// double quote; backslash, the quote used and line ends escaped; non-ASCII
// printable characters kept.
std::string python_repr(const std::string& text)
{
    const bool doubled = text.find('\'') != std::string::npos && text.find('"') == std::string::npos;
    const char quote = doubled ? '"' : '\'';
    std::string out(1, quote);
    for (char c : text) {
        if (c == '\\' || c == quote)
            out += '\\';
        if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out + quote;
}

// Each byte that is not printable ASCII as \xNN (a C or bytes literal), or
// each UTF-8 character as \uXXXX (Python's unicode_escape, Java).
std::string hex_bytes(const std::string& text)
{
    std::string out;
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02x", b);
        out += b < 0x20 || b >= 0x7f ? std::string(hex) : std::string(1, c);
    }
    return out;
}

std::string unicode_escape(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        unsigned long cp = b;
        std::size_t length = 1;
        if (b >= 0xf0)
            cp = b & 0x07, length = 4;
        else if (b >= 0xe0)
            cp = b & 0x0f, length = 3;
        else if (b >= 0xc0)
            cp = b & 0x1f, length = 2;
        for (std::size_t k = 1; k < length; ++k)
            cp = cp << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3f);
        i += length;
        char escaped[24];
        if (cp == '\\')
            out += "\\\\";
        else if (cp == '\n')
            out += "\\n";
        else if (cp >= 0x10000)
            std::snprintf(escaped, sizeof escaped, "\\U%08lx", cp), out += escaped;
        else if (cp >= 0x7f)
            std::snprintf(escaped, sizeof escaped, "\\u%04lx", cp), out += escaped;
        else
            out += static_cast<char>(cp);
    }
    return out;
}

// A JSON string, ASCII only (json.dumps' default): a character above U+FFFF
// as a surrogate pair.
std::string json_string(const std::string& text)
{
    std::string escaped = unicode_escape(text), out = "\"";
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        if (escaped[i] == '"') {
            out += "\\\"";
        } else if (escaped.compare(i, 2, "\\U") == 0) {
            const unsigned long cp = std::stoul(escaped.substr(i + 2, 8), nullptr, 16) - 0x10000;
            char pair[32];
            std::snprintf(pair, sizeof pair, "\\u%04lx\\u%04lx", 0xd800 + (cp >> 10), 0xdc00 + (cp & 0x3ff));
            out += pair;
            i += 9;
        } else {
            out += escaped[i];
        }
    }
    return out + "\"";
}

std::string octal(const std::string& text)
{
    std::string out;
    for (char c : text) {
        char digits[8];
        std::snprintf(digits, sizeof digits, "\\%03o", static_cast<unsigned char>(c));
        out += digits;
    }
    return out;
}

std::string percent(const std::string& text)
{
    std::string out;
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        char hex[8];
        std::snprintf(hex, sizeof hex, "%%%02X", b);
        out += std::isalnum(b) && b < 0x80 ? std::string(1, c) : std::string(hex);
    }
    return out;
}

// The shell's two splices of a single quote into a single-quoted word.
std::string splice(const std::string& text, const std::string& quote)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? quote : std::string(1, c);
    return out + "'";
}

std::string lines(const std::string& middle)
{
    return "kinit: cannot join\n" + middle + "\nexit status 1";
}

} // namespace

TEST(Redactor, HidesTheWholeLineInWhichAnyEncodingGivesALongPasswordBack)
{
    const std::string passwords[] = {
        "Пароль-2024",           // Cyrillic
        "C:\\Temp\\pw-2024",     // a Windows path
        "it's-\"quoted\"-2024",  // both quotes
        "pa'ss$HOME`x`;|&",      // shell's own characters
        "two\nlines-2024",       // a line end
        "emoji-😀-2024",         // above U+FFFF
        std::string(300, 'L') + "-long",
        "\\u0041-not-an-A",      // a password that is itself an escape
    };
    for (const std::string& password : passwords) {
        const std::string forms[] = {
            "bad password " + password,
            "Command '['velto', '-p', " + python_repr(password) + "]' returned non-zero exit status 1.",
            python_repr(python_repr(password)),                // quoted twice
            python_repr(unicode_escape(password)),             // '\\u041f...'
            "b'" + hex_bytes(password) + "'",                  // a bytes repr
            "{\"password\": " + json_string(password) + "}",   // JSON
            json_string(json_string(password)),                // JSON in JSON
            splice(password, "'\"'\"'"),                       // 'pa'"'"'ss'
            splice(password, "'\\''"),                         // 'pa'\''ss'
            shell_quote(password),
            "password=" + percent(password),                   // a URL
            percent(python_repr(password)),
            octal(password),                                   // printf %b
        };
        for (const std::string& form : forms) {
            // A form that keeps a password's line end stands on two lines.
            std::string marked = REDACTED_LINE;
            for (char c : form)
                if (c == '\n')
                    marked += "\n" + std::string(REDACTED_LINE);
            EXPECT_EQ(Redactor({password}).redact(lines(form)), lines(marked)) << password << " as " << form;
        }
    }
}

TEST(Redactor, KeepsEveryLineThatGivesNoPasswordBackByteForByte)
{
    const Redactor redactor({"Tr0ub4dor&3", "Пароль-2024"});
    const std::string kept[] = {
        "",
        "\n\n",
        "plain text, no password\r\n",
        "Tr0ub4dor&    Пароль-202",            // each just short of the whole
        "C:\\Temp\\x41 %ZZ %4 \\u12 \\U1 \\",  // broken escapes
        "\xff\xfe not UTF-8 \xd0",
        "'Tr0ub' 'dor&3'",                     // two words, not a splice
    };
    for (const std::string& text : kept) {
        EXPECT_EQ(redactor.redact(text), text);
        EXPECT_FALSE(redactor.reveals(text)) << text;
    }
    EXPECT_EQ(Redactor().redact("Tr0ub4dor&3"), "Tr0ub4dor&3");
    EXPECT_EQ(Redactor({""}).redact("any"), "any");
}

TEST(Redactor, MasksAShortPasswordOnlyAsGivenAndShellQuoted)
{
    struct Case {
        std::string password, text, expected;
    } cases[] = {
        {"a", "bad a", "b********d ********"},
        {"ab", "x 'ab' y", "x ******** y"},                  // the quoted form, longest first
        {"Пар", "Пар and \\u041f", "******** and \\u041f"},  // three characters, six bytes
        {"it'", "got 'it'\\''' and it'", "got ******** and ********"},
        {"abc", "%61%62%63 \"abc\"", "%61%62%63 \"********\""},  // encodings are not read
    };
    for (const Case& c : cases)
        EXPECT_EQ(Redactor({c.password}).redact(c.text), c.expected) << c.password;
    // Four characters are judged as a long password.
    EXPECT_EQ(Redactor({"abcd"}).redact("%61%62%63%64"), REDACTED_LINE);
}

TEST(Redactor, TailRedactsBeforeItCutsSoNoPartOfAPasswordSurvives)
{
    const std::string password = "straddle-Пароль-2024-xyz";
    const Redactor redactor({password});
    // The cut, REASON_KEPT bytes from the end, falls inside the password.
    const std::string long_line =
        std::string(5000, 'a') + password + std::string(4096 - password.size() / 2, 'b');
    EXPECT_EQ(redactor.tail("first\n" + long_line + "\n\n", 4096), "first\n" + std::string(REDACTED_LINE));
    // The same in an escape of it, and in a line longer than is examined.
    EXPECT_EQ(redactor.tail(std::string(5000, 'a') + json_string(password) + std::string(4090, 'b'), 4096),
              REDACTED_LINE);
    EXPECT_EQ(redactor.tail(std::string(2 * LINE_EXAMINED, 'a') + password, 4096), REDACTED_LINE);
    // Whole lines otherwise: a revealing line stays a line, the rest is kept.
    std::string many;
    for (int i = 0; i < 100; ++i)
        many += std::string(99, 'x') + "\n";
    const std::string tail = redactor.tail(many + "the password " + password + "\nlast", 4096);
    EXPECT_EQ(tail.substr(tail.size() - 5 - std::string(REDACTED_LINE).size()),
              std::string(REDACTED_LINE) + "\nlast");
    EXPECT_LE(tail.size(), 4096u);
    EXPECT_EQ(tail.find('x'), 0u) << "begins at a line's start";
    // A clean long line is cut at a character's start.
    std::string cyrillic;
    for (int i = 0; i < 3000; ++i)
        cyrillic += "Ж";
    const std::string cut = redactor.tail(cyrillic, 4096);
    EXPECT_EQ(cut.size(), 4096u);
    EXPECT_EQ(cut.substr(0, 2), "Ж");
    EXPECT_EQ(Redactor().tail("a\nb\n\r\n", 4096), "a\nb");
}

TEST(Redactor, HidesEveryLineThatAPasswordWithALineEndTouches)
{
    const Redactor redactor({"first-half\nsecond-half"});
    EXPECT_EQ(redactor.redact("before first-half\nsecond-half after\nkept"),
              std::string(REDACTED_LINE) + "\n" + REDACTED_LINE + "\nkept");
    EXPECT_EQ(redactor.redact("x first-half\r\nsecond-half"),
              std::string(REDACTED_LINE) + "\n" + REDACTED_LINE);
    EXPECT_EQ(redactor.tail("kept\nfirst-half\nsecond-half", 4096),
              "kept\n" + std::string(REDACTED_LINE) + "\n" + REDACTED_LINE);
}

TEST(Redactor, AMarkerThatWouldGiveThePasswordBackIsTheMaskInstead)
{
    EXPECT_EQ(Redactor({"скрыта: в ней"}).redact("a\nit was скрыта: в ней"), std::string("a\n") + PASSWORD_MASK);
}

TEST(Redactor, JudgesAnEnvironmentValueWholeAndAShortPasswordOnlyWhenItIsTheValue)
{
    EXPECT_TRUE(Redactor({"Tr0ub4dor&3"}).reveals_in_value("/usr/sbin/korvana-join -p 'Tr0ub4dor&3'"));
    EXPECT_TRUE(Redactor({"Tr0ub4dor&3"}).reveals_in_value("x\\x54r0ub4dor&3"));
    EXPECT_FALSE(Redactor({"Tr0ub4dor&3"}).reveals_in_value("/usr/bin:/bin"));
    EXPECT_FALSE(Redactor({"b"}).reveals_in_value("/usr/bin:/bin"));
    EXPECT_TRUE(Redactor({"b"}).reveals_in_value("b"));
    EXPECT_TRUE(Redactor({"b"}).reveals_in_value("'b'"));
}
