#include "console_app/escape.h"

#include <cstdint>
#include <cstdio>

#include "common/utf8.h"  // utf8_decode, put_utf8

namespace {

void append_escaped(std::string& out, std::uint32_t cp)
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
        std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(cp)), out += buf;
    else if (cp < 0x10000)
        std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp)), out += buf;
    else
        std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(cp)), out += buf;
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
    const auto cp = static_cast<std::uint32_t>(std::stoul(hex, nullptr, 16));
    if (cp >= 0xdc80 && cp <= 0xdcff)
        out += static_cast<char>(cp - 0xdc00);
    else
        put_utf8(out, cp);
    return true;
}

} // namespace

std::string escape_text(const std::string& utf8)
{
    std::string out;
    for (size_t i = 0; i < utf8.size();) {
        std::uint32_t cp = 0;
        size_t len = utf8_decode(utf8, i, cp);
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
