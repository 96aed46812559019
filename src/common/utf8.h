#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// UTF-8 as the program meets it in text from outside (a stage's output, a
// server's answer): possibly broken, possibly steering a terminal.

// The length of the valid UTF-8 sequence at `text[at]` (1 to 4), or 0 when
// none begins there: a continuation byte, an overlong form, a surrogate, a
// code point past U+10FFFF, or a sequence cut short by the end of `text`.
// `at` must be less than text.size().
std::size_t utf8_length(std::string_view text, std::size_t at);

// The characters of `text`: its bytes that are not UTF-8 continuation bytes
// (10xxxxxx). A valid sequence counts as one, and so does any other byte; a
// stray continuation byte adds none. Enough to pad a column or to weigh a
// password's length.
std::size_t character_count(std::string_view text);

// `text` as the journal's MESSAGE and a terminal may hold it: valid UTF-8 on
// one line. A byte that is not part of a valid UTF-8 sequence, and a control
// character (C0, DEL, and the C1 controls U+0080 to U+009F, each of their two
// bytes), is written as "\xNN".
std::string message_text(std::string_view text);
