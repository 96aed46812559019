#include "console_app/escape.h"

#include <cstdio>

namespace {

// Decodes one strict UTF-8 sequence at `s[i]` (no overlong forms, no
// surrogates, nothing above U+10FFFF). Returns its length, or 0 when the
// byte at `i` does not start a valid sequence.
size_t decode(const std::string& s, size_t i, unsigned long& cp)
{
    auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char b = byte(i);
    size_t len;
    unsigned long min;
    if (b < 0x80) { cp = b; return 1; }
    if (b >= 0xc2 && b <= 0xdf) { len = 2; cp = b & 0x1f; min = 0x80; }
    else if (b >= 0xe0 && b <= 0xef) { len = 3; cp = b & 0x0f; min = 0x800; }
    else if (b >= 0xf0 && b <= 0xf4) { len = 4; cp = b & 0x07; min = 0x10000; }
    else return 0;
    if (i + len > s.size())
        return 0;
    for (size_t k = 1; k < len; ++k) {
        if ((byte(i + k) & 0xc0) != 0x80)
            return 0;
        cp = (cp << 6) | (byte(i + k) & 0x3f);
    }
    if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
        return 0;
    return len;
}

void append_escaped(std::string& out, unsigned long cp)
{
    char buf[24];
    switch (cp) {
    case '\\': out += "\\\\"; return;
    case '\t': out += "\\t"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    default: break;
    }
    if (cp >= 0x20 && cp <= 0x7e)
        out += static_cast<char>(cp);
    else if (cp < 0x100)
        std::snprintf(buf, sizeof buf, "\\x%02lx", cp), out += buf;
    else if (cp < 0x10000)
        std::snprintf(buf, sizeof buf, "\\u%04lx", cp), out += buf;
    else
        std::snprintf(buf, sizeof buf, "\\U%08lx", cp), out += buf;
}

// `cp` in UTF-8.
std::string utf8_of(unsigned long cp)
{
    auto byte = [](unsigned long b) { return static_cast<char>(b); };
    if (cp < 0x80)
        return std::string{byte(cp)};
    if (cp < 0x800)
        return std::string{byte(0xc0 | cp >> 6), byte(0x80 | (cp & 0x3f))};
    if (cp < 0x10000)
        return std::string{byte(0xe0 | cp >> 12), byte(0x80 | (cp >> 6 & 0x3f)), byte(0x80 | (cp & 0x3f))};
    return std::string{byte(0xf0 | cp >> 18), byte(0x80 | (cp >> 12 & 0x3f)),
                       byte(0x80 | (cp >> 6 & 0x3f)), byte(0x80 | (cp & 0x3f))};
}

// How many hex digits follow "\x", "\u" and "\U"; 0 after any other letter.
size_t hex_digits(char kind)
{
    return kind == 'x' ? 2 : kind == 'u' ? 4 : kind == 'U' ? 8 : 0;
}

// What the escape of one letter stands for: "\t", "\n" and "\r" their
// control characters, any other (the second backslash of "\\" among them) itself.
char letter_escape(char kind)
{
    return kind == 't' ? '\t' : kind == 'n' ? '\n' : kind == 'r' ? '\r' : kind;
}

// Appends what a hex escape with the digits `hex` stands for: the code
// point in UTF-8, or, for U+DC80 to U+DCFF, the byte that was not UTF-8.
// False, and nothing appended, when `hex` is not `digits` lower-case hex
// digits.
bool append_hex_escape(std::string& out, const std::string& hex, size_t digits)
{
    if (hex.size() != digits || hex.find_first_not_of("0123456789abcdef") != std::string::npos)
        return false;
    const unsigned long cp = std::stoul(hex, nullptr, 16);
    if (cp >= 0xdc80 && cp <= 0xdcff)
        out += static_cast<char>(cp - 0xdc00);
    else
        out += utf8_of(cp);
    return true;
}

} // namespace

std::string escape_text(const std::string& utf8)
{
    std::string out;
    for (size_t i = 0; i < utf8.size();) {
        unsigned long cp = 0;
        size_t len = decode(utf8, i, cp);
        if (len == 0) {
            cp = 0xdc00 + static_cast<unsigned char>(utf8[i]);
            len = 1;
        }
        append_escaped(out, cp);
        i += len;
    }
    return out;
}

std::string unescape_text(const std::string& ascii)
{
    std::string out;
    for (size_t i = 0; i < ascii.size(); ++i) {
        if (ascii[i] != '\\' || i + 1 == ascii.size()) {
            out += ascii[i];
            continue;
        }
        const char kind = ascii[++i];
        const size_t digits = hex_digits(kind);
        if (digits == 0) {
            out += letter_escape(kind);
        } else if (append_hex_escape(out, ascii.substr(i + 1, digits), digits)) {
            i += digits;
        } else {  // not an escape after all: kept as it stands
            out += '\\';
            out += kind;
        }
    }
    return out;
}
