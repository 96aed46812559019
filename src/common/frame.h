#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// A text framed as "<length>:<bytes>\n": its length in decimal, 1 to
// FRAME_DIGITS digits, a colon, the bytes as they are, a line end. The length
// carries the text whole, line ends, colons and NULs among its bytes, so that
// one process can hand another a secret on a pipe or socket without quoting
// it: the wizard's request to its stage child, the password that the
// redaction filter is given.

// The most digits a frame's length has: a longer one is refused unread.
inline constexpr std::size_t FRAME_DIGITS = 9;

// Appends `text` to `out`, framed. `text` is shorter than 10^FRAME_DIGITS
// bytes.
void put_frame(std::string& out, std::string_view text);

// Takes the frame at the front of `in`: sets `text` to its bytes (a view
// into what `in` views) and moves `in` past it. Returns false, leaving both
// as they were, when `in` does not begin with one whole frame.
bool take_frame(std::string_view& in, std::string_view& text);
