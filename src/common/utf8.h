#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// UTF-8: the program's one decoder and encoder of it, and what it does with
// text from outside (a stage's output, a server's answer, a command-line
// argument): possibly broken, possibly steering a terminal. The decoder and
// the encoder are inline: the redactor folds the case of every line it reads
// with them.

// Whether `c` is a continuation byte (10xxxxxx), which begins no character.
inline bool is_utf8_continuation(char c)
{
    return (static_cast<unsigned char>(c) & 0xc0) == 0x80;
}

// The valid UTF-8 sequence at `text[at]`: returns its length (1 to 4) and
// sets `point` to its code point; returns 0, leaving `point` as it is, when
// none begins there: a continuation byte, an overlong form, a surrogate, a
// code point past U+10FFFF, or a sequence cut short by the end of `text`.
// `at` must be less than text.size().
inline std::size_t utf8_decode(std::string_view text, std::size_t at, std::uint32_t& point)
{
    const unsigned char c = static_cast<unsigned char>(text[at]);
    std::size_t length;
    std::uint32_t value, least;
    if (c < 0x80) {
        point = c;
        return 1;
    }
    if (c >= 0xc2 && c <= 0xdf)
        length = 2, value = c & 0x1f, least = 0x80;
    else if (c >= 0xe0 && c <= 0xef)
        length = 3, value = c & 0x0f, least = 0x800;
    else if (c >= 0xf0 && c <= 0xf4)
        length = 4, value = c & 0x07, least = 0x10000;
    else
        return 0;
    if (at + length > text.size())
        return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if (!is_utf8_continuation(text[at + k]))
            return 0;
        value = value << 6 | (static_cast<unsigned char>(text[at + k]) & 0x3f);
    }
    if (value < least || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff))
        return 0;
    point = value;
    return length;
}

// The length that utf8_decode gives, without the code point.
std::size_t utf8_length(std::string_view text, std::size_t at);

// Writes code point `point` (at most U+10FFFF) in UTF-8 at `out`, which has
// room for its 1 to 4 bytes, and returns how many it wrote. A surrogate
// gets its three bytes, which utf8_decode refuses.
inline std::size_t utf8_encode(std::uint32_t point, char* out)
{
    auto byte = [](std::uint32_t b) { return static_cast<char>(b); };
    if (point < 0x80) {
        out[0] = byte(point);
        return 1;
    }
    if (point < 0x800) {
        out[0] = byte(0xc0 | point >> 6);
        out[1] = byte(0x80 | (point & 0x3f));
        return 2;
    }
    if (point < 0x10000) {
        out[0] = byte(0xe0 | point >> 12);
        out[1] = byte(0x80 | (point >> 6 & 0x3f));
        out[2] = byte(0x80 | (point & 0x3f));
        return 3;
    }
    out[0] = byte(0xf0 | point >> 18);
    out[1] = byte(0x80 | (point >> 12 & 0x3f));
    out[2] = byte(0x80 | (point >> 6 & 0x3f));
    out[3] = byte(0x80 | (point & 0x3f));
    return 4;
}

// Appends code point `point` to `out` in UTF-8 (see utf8_encode).
void put_utf8(std::string& out, std::uint32_t point);

// Sets `points` to the code points of `text`; false, `points` then holding
// those before the first fault, when `text` is not valid UTF-8 (see
// utf8_decode).
bool code_points(std::string_view text, std::vector<std::uint32_t>& points);

// The characters of `text`: its bytes that are not continuation bytes. A
// valid sequence counts as one, and so does any other byte; a stray
// continuation byte adds none. Enough to pad a column or to weigh a
// password's length.
std::size_t character_count(std::string_view text);

// `text` as the journal's MESSAGE and a terminal may hold it: valid UTF-8 on
// one line, shown in the order it stands. A byte that is not part of a valid
// UTF-8 sequence, a control character (C0, DEL, and the C1 controls U+0080
// to U+009F) and a character that ends a line or reorders or hides text
// (U+2028, U+2029, the bidirectional and zero-width format characters, the
// byte order mark) is written as "\xNN", each byte of it.
std::string message_text(std::string_view text);
