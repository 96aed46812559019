#include "common/redact.h"

#include <cctype>
#include <chrono>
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

// `text` with each of its lines replaced by the marker.
std::string marked(const std::string& text)
{
    std::string out = REDACTED_LINE;
    for (char c : text)
        if (c == '\n')
            out += "\n" + std::string(REDACTED_LINE);
    return out;
}

using namespace std::string_literals;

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
        // A form that keeps a password's line end stands on two lines.
        for (const std::string& form : forms)
            EXPECT_EQ(Redactor({password}).redact(lines(form)), lines(marked(form))) << password << " as " << form;
    }
}

TEST(Redactor, HidesTheLinesThatHoldThePasswordInAnyOfTheFormsItLooksFor)
{
    // Each as the tool writes it (made with Python's base64, html, quopri,
    // urllib and unicodedata); a form on two lines hides both.
    const struct {
        const char* form;
        std::string password, text;
    } cases[] = {
        {"base64 of the password alone", "Мой-ёжик-2024"s, "token: 0JzQvtC5LdGR0LbQuNC6LTIwMjQ="s},
        {"curl -v: Basic authorization", "Мой-ёжик-2024"s, "> Authorization: Basic YWRtaW460JzQvtC5LdGR0LbQuNC6LTIwMjQ="s},
        {"Python http.client debug", "Мой-ёжик-2024"s, "send: b'GET / HTTP/1.1\\r\\nAuthorization: Basic YTrQnNC+0Lkt0ZHQttC40LotMjAyNA==\\r\\n'"s},
        {"URL-safe base64 inside a token", "Мой-ёжик-2024"s, "jwt=eyJeHjQnNC-0Lkt0ZHQttC40LotMjAyNHl5"s},
        {"base64 of UTF-16LE (PowerShell -EncodedCommand)", "Мой-ёжик-2024"s, "powershell -enc JABwAD0AJwAcBD4EOQQtAFEENgQ4BDoELQAyADAAMgA0ACcA"s},
        {"hex, contiguous", "Мой-ёжик-2024"s, "data=d09cd0bed0b92dd191d0b6d0b8d0ba2d32303234"s},
        {"hex, contiguous, upper case", "Мой-ёжик-2024"s, "DATA=D09CD0BED0B92DD191D0B6D0B8D0BA2D32303234"s},
        {"hex, spaced (a dump)", "Мой-ёжик-2024"s, "0000: d0 9c d0 be d0 b9 2d d1 91 d0 b6 d0 b8 d0 ba 2d 32 30 32 34"s},
        {"hex, xxd groups", "Мой-ёжик-2024"s, "00000000: d09c d0be d0b9 2dd1 91d0 b6d0 b8d0 ba2d 3230 3234"s},
        {"raw utf-16-le", "Мой-ёжик-2024"s, "pw=\034\004>\0049\004-\000Q\0046\0048\004:\004-\0002\0000\0002\0004\000"s},
        {"raw utf-16-be", "Мой-ёжик-2024"s, "pw=\004\034\004>\0049\000-\004Q\0046\0048\004:\000-\0002\0000\0002\0004"s},
        {"raw utf-32-le", "Мой-ёжик-2024"s, "pw=\034\004\000\000>\004\000\0009\004\000\000-\000\000\000Q\004\000\0006\004\000\0008\004\000\000:\004\000\000-\000\000\0002\000\000\0000\000\000\0002\000\000\0004\000\000\000"s},
        {"raw utf-32-be", "Мой-ёжик-2024"s, "pw=\000\000\004\034\000\000\004>\000\000\0049\000\000\000-\000\000\004Q\000\000\0046\000\000\0048\000\000\004:\000\000\000-\000\000\0002\000\000\0000\000\000\0002\000\000\0004"s},
        {"HTML decimal entities", "Мой-ёжик-2024"s, "<td>&#1052;&#1086;&#1081;&#45;&#1105;&#1078;&#1080;&#1082;&#45;&#50;&#48;&#50;&#52;</td>"s},
        {"HTML hex entities", "Мой-ёжик-2024"s, "<td>&#x41c;&#x43e;&#x439;&#x2d;&#x451;&#x436;&#x438;&#x43a;&#x2d;&#x32;&#x30;&#x32;&#x34;</td>"s},
        {"html.escape", "Мой-ёжик-2024"s, "<input value=\"Мой-ёжик-2024\">"s},
        {"xmlcharrefreplace", "Мой-ёжик-2024"s, "<p>&#1052;&#1086;&#1081;-&#1105;&#1078;&#1080;&#1082;-2024</p>"s},
        {"upper case", "Мой-ёжик-2024"s, "PASSWORD: МОЙ-ЁЖИК-2024"s},
        {"NUL between its characters", "Мой-ёжик-2024"s, "pw: М\000о\000й\000-\000ё\000ж\000и\000к\000-\0002\0000\0002\0004"s},
        {"a colour escape between its characters", "Мой-ёжик-2024"s, "pw: \033[30mМ\033[31mо\033[32mй\033[33m-\033[34mё\033[35mж\033[36mи\033[37mк\033[30m-\033[31m2\033[32m0\033[33m2\033[34m4\033[0m"s},
        {"bold overstrike", "Мой-ёжик-2024"s, "pw: М\010Мо\010ой\010й-\010-ё\010ёж\010жи\010ик\010к-\010-2\01020\01002\01024\0104"s},
        {"underline overstrike", "Мой-ёжик-2024"s, "pw: _\010М_\010о_\010й_\010-_\010ё_\010ж_\010и_\010к_\010-_\0102_\0100_\0102_\0104"s},
        {"a terminal title (OSC) between its characters", "Мой-ёжик-2024"s, "Мой-ё\033]0;title\007жик-2024"s},
        {"quoted-printable", "Мой-ёжик-2024"s, "Content: =D0=9C=D0=BE=D0=B9-=D1=91=D0=B6=D0=B8=D0=BA-2024"s},
        {"+ for a space", "Мой-ёжик-2024"s, "form: user=admin&password=%D0%9C%D0%BE%D0%B9-%D1%91%D0%B6%D0%B8%D0%BA-2024"s},
        {"NFD", "Мой-ёжик-2024"s, "pw Мои\314\206-е\314\210жик-2024"s},
        {"wrapped across two lines", "Мой-ёжик-2024"s, "the password is Мой-ё\nжик-2024 (wrapped)"s},
        {"wrapped with a trailing backslash", "Мой-ёжик-2024"s, "echo Мой-ёжи\\\nк-2024"s},
        {"base64 wrapped at 76 columns", "Мой-ёжик-2024"s, "QUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUHQnNC+0Lkt\n0ZHQttC40LotMjAyNA=="s},
        {"base64 of the password alone", "Tr0ub4dor&3 it's"s, "token: VHIwdWI0ZG9yJjMgaXQncw=="s},
        {"curl -v: Basic authorization", "Tr0ub4dor&3 it's"s, "> Authorization: Basic YWRtaW46VHIwdWI0ZG9yJjMgaXQncw=="s},
        {"Python http.client debug", "Tr0ub4dor&3 it's"s, "send: b'GET / HTTP/1.1\\r\\nAuthorization: Basic YTpUcjB1YjRkb3ImMyBpdCdz\\r\\n'"s},
        {"URL-safe base64 inside a token", "Tr0ub4dor&3 it's"s, "jwt=eyJeHhUcjB1YjRkb3ImMyBpdCdzeXk"s},
        {"base64 of UTF-16LE (PowerShell -EncodedCommand)", "Tr0ub4dor&3 it's"s, "powershell -enc JABwAD0AJwBUAHIAMAB1AGIANABkAG8AcgAmADMAIABpAHQAJwBzACcA"s},
        {"hex, contiguous", "Tr0ub4dor&3 it's"s, "data=547230756234646f7226332069742773"s},
        {"hex, contiguous, upper case", "Tr0ub4dor&3 it's"s, "DATA=547230756234646F7226332069742773"s},
        {"hex, spaced (a dump)", "Tr0ub4dor&3 it's"s, "0000: 54 72 30 75 62 34 64 6f 72 26 33 20 69 74 27 73"s},
        {"hex, xxd groups", "Tr0ub4dor&3 it's"s, "00000000: 5472 3075 6234 646f 7226 3320 6974 2773"s},
        {"raw utf-16-le", "Tr0ub4dor&3 it's"s, "pw=T\000r\0000\000u\000b\0004\000d\000o\000r\000&\0003\000 \000i\000t\000'\000s\000"s},
        {"raw utf-16-be", "Tr0ub4dor&3 it's"s, "pw=\000T\000r\0000\000u\000b\0004\000d\000o\000r\000&\0003\000 \000i\000t\000'\000s"s},
        {"raw utf-32-le", "Tr0ub4dor&3 it's"s, "pw=T\000\000\000r\000\000\0000\000\000\000u\000\000\000b\000\000\0004\000\000\000d\000\000\000o\000\000\000r\000\000\000&\000\000\0003\000\000\000 \000\000\000i\000\000\000t\000\000\000'\000\000\000s\000\000\000"s},
        {"raw utf-32-be", "Tr0ub4dor&3 it's"s, "pw=\000\000\000T\000\000\000r\000\000\0000\000\000\000u\000\000\000b\000\000\0004\000\000\000d\000\000\000o\000\000\000r\000\000\000&\000\000\0003\000\000\000 \000\000\000i\000\000\000t\000\000\000'\000\000\000s"s},
        {"HTML decimal entities", "Tr0ub4dor&3 it's"s, "<td>&#84;&#114;&#48;&#117;&#98;&#52;&#100;&#111;&#114;&#38;&#51;&#32;&#105;&#116;&#39;&#115;</td>"s},
        {"HTML hex entities", "Tr0ub4dor&3 it's"s, "<td>&#x54;&#x72;&#x30;&#x75;&#x62;&#x34;&#x64;&#x6f;&#x72;&#x26;&#x33;&#x20;&#x69;&#x74;&#x27;&#x73;</td>"s},
        {"html.escape", "Tr0ub4dor&3 it's"s, "<input value=\"Tr0ub4dor&amp;3 it&#x27;s\">"s},
        {"xmlcharrefreplace", "Tr0ub4dor&3 it's"s, "<p>Tr0ub4dor&amp;3 it&#x27;s</p>"s},
        {"upper case", "Tr0ub4dor&3 it's"s, "PASSWORD: TR0UB4DOR&3 IT'S"s},
        {"NUL between its characters", "Tr0ub4dor&3 it's"s, "pw: T\000r\0000\000u\000b\0004\000d\000o\000r\000&\0003\000 \000i\000t\000'\000s"s},
        {"a colour escape between its characters", "Tr0ub4dor&3 it's"s, "pw: \033[30mT\033[31mr\033[32m0\033[33mu\033[34mb\033[35m4\033[36md\033[37mo\033[30mr\033[31m&\033[32m3\033[33m \033[34mi\033[35mt\033[36m'\033[37ms\033[0m"s},
        {"bold overstrike", "Tr0ub4dor&3 it's"s, "pw: T\010Tr\010r0\0100u\010ub\010b4\0104d\010do\010or\010r&\010&3\0103 \010 i\010it\010t'\010's\010s"s},
        {"underline overstrike", "Tr0ub4dor&3 it's"s, "pw: _\010T_\010r_\0100_\010u_\010b_\0104_\010d_\010o_\010r_\010&_\0103_\010 _\010i_\010t_\010'_\010s"s},
        {"a terminal title (OSC) between its characters", "Tr0ub4dor&3 it's"s, "Tr0ub\033]0;title\033\\4dor&3 it's"s},
        {"quoted-printable", "Tr0ub4dor&3 it's"s, "Content: Tr0ub4dor&3 it's"s},
        {"+ for a space", "Tr0ub4dor&3 it's"s, "form: user=admin&password=Tr0ub4dor%263+it%27s"s},
        {"wrapped across two lines", "Tr0ub4dor&3 it's"s, "the password is Tr0ub\n4dor&3 it's (wrapped)"s},
        {"wrapped with a trailing backslash", "Tr0ub4dor&3 it's"s, "echo Tr0ub4d\\\nor&3 it's"s},
        {"base64 wrapped at 76 columns", "Tr0ub4dor&3 it's"s, "QUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFUcjB1YjRk\nb3ImMyBpdCdz"s},
        {"NFC of a password given in NFD", "Мои\314\206-е\314\210жик-2024"s, "pw Мой-ёжик-2024"s},
        {"quoted-printable soft line break", "Мой-ёжик-2024"s, "XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX=D0=9C=D0=BE=D0=\n=B9-=D1=91=D0=B6=D0=B8=D0=BA-2024"s},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Redactor({c.password}).redact(lines(c.text)), lines(marked(c.text))) << c.form;
}

TEST(Redactor, KeepsLinesThatOnlyLookLikeAPasswordsForm)
{
    const struct {
        std::string password, text;
    } cases[] = {
        // Without regard to case only from eight characters.
        {"hunter", "HUNTER and Hunter"},
        {"Pa5s", "pa5s PA5S"},
        // Base64 and hex that do not hold it.
        {"Мой-ёжик-2024", "MIIDdzCCAl+gAwIBAgIEAgAAuTANBgkqhkiG9w0BAQUFADBaMQswCQYDVQQGEwJJ"},
        {"hunter-2024", "sha256 68756e7465722d32303235ff00 e3b0c44298fc1c149afbf4c8996fb924"},
        // Its halves on lines that are not neighbours, or a half alone.
        {"hunter-2024", "got hunter\nthen\n-2024 done"},
        {"hunter-2024", "hunter-\n2025"},
        // A short password's encodings are not read at all.
        {"abc", "YWJj 616263 a\0b\0c"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Redactor({c.password}).redact(c.text), c.text) << c.password;
}

TEST(Redactor, HidesThePartOfACutTextThatMayHoldTheRestOfThePassword)
{
    const std::string password = "hunter-2024-xyz";
    const Redactor redactor({password});
    // A window began inside the password: its first line is never kept.
    EXPECT_EQ(redactor.tail("2024-xyz failed\nnext", 4096, Redactor::Cut::at_start),
              std::string(REDACTED_LINE) + "\nnext");
    EXPECT_EQ(redactor.tail("only part of a line", 4096, Redactor::Cut::at_start), REDACTED_LINE);
    // Nor the line that a wrapped password's end reaches.
    EXPECT_EQ(redactor.tail("ter-20\n24-xyz\nkept", 4096, Redactor::Cut::at_start),
              std::string(REDACTED_LINE) + "\n" + REDACTED_LINE + "\nkept");
    EXPECT_EQ(redactor.tail("ter-20 and more\n24-xyz\nkept", 4096, Redactor::Cut::at_start),
              std::string(REDACTED_LINE) + "\n24-xyz\nkept");
    // Nor the lines that the rest of a password with a line end covers.
    EXPECT_EQ(Redactor({"first-half\nsecond\nthird-part"}).tail("half\nsecond\nthird-part\nkept", 4096,
                                                                  Redactor::Cut::at_start),
              std::string(REDACTED_LINE) + "\n" + REDACTED_LINE + "\n" + REDACTED_LINE + "\nkept");
    // A whole text keeps its first line.
    EXPECT_EQ(redactor.tail("2024-xyz failed\nnext", 4096), "2024-xyz failed\nnext");
}

TEST(Redactor, TailHidesAWrappedPasswordThatTheCutWouldSplit)
{
    const std::string password = "wrapped-Пароль-2024";
    const Redactor redactor({password});
    // The kept 4 KiB begin at the line that holds the password's second half.
    std::string after;
    while (after.size() < 4000)
        after += "\nline " + std::to_string(after.size());
    const std::string text = "first\nthe password is wrapped-Пар\nоль-2024" + after;
    const std::string kept = redactor.tail(text, 4096);
    EXPECT_EQ(kept.find("оль-2024"), std::string::npos);
    EXPECT_EQ(kept.substr(0, std::string(REDACTED_LINE).size() + 1), REDACTED_LINE + "\n"s);
}

TEST(Redactor, TakesTimeInProportionToTheTextWhenThePasswordHoldsALineEnd)
{
    // The fault it guards against took seconds for a megabyte; the speed
    // itself is measured in bench/redact_bench.cpp.
    const std::string password = "two\nlines-2024";
    const Redactor redactor({password});
    std::string text;
    while (text.size() < (8u << 20))
        text += "x " + password + " y\nplain line\n";
    const auto started = std::chrono::steady_clock::now();
    const std::string redacted = redactor.redact(text);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    EXPECT_EQ(redacted.find("lines-2024"), std::string::npos);
    EXPECT_NE(redacted.find("plain line"), std::string::npos);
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
