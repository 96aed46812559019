/*
 * Writes and reads length-prefixed frames in a byte string, which a reader can take off the front
 * one after another.
 */
#include "common/frame.h"

void put_frame(std::string& out, std::string_view text)
{
    out += std::to_string(text.size());
    out += ':';
    out += text;
    out += '\n';
}

bool take_frame(std::string_view& in, std::string_view& text)
{
    const std::size_t colon = in.substr(0, FRAME_DIGITS + 1).find(':');
    if (colon == 0 || colon == std::string_view::npos || colon > FRAME_DIGITS)
        return false;
    std::size_t size = 0;
    for (char c : in.substr(0, colon)) {
        if (c < '0' || c > '9')
            return false;
        size = size * 10 + static_cast<std::size_t>(c - '0');
    }
    const std::string_view rest = in.substr(colon + 1);
    // For "3:abc\n", size is 3, and rest needs at least 4 bytes with the line end at index 3.
    if (rest.size() < size + 1 || rest[size] != '\n')
        return false;
    text = rest.substr(0, size);
    in = rest.substr(size + 1);
    return true;
}
