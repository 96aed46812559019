#include "common/utf8.h"

#include <algorithm>
#include <cstdio>

std::size_t utf8_length(std::string_view text, std::size_t at)
{
    std::uint32_t point = 0;
    return utf8_decode(text, at, point);
}

void put_utf8(std::string& out, std::uint32_t point)
{
    char bytes[4];
    out.append(bytes, utf8_encode(point, bytes));
}

bool code_points(std::string_view text, std::vector<std::uint32_t>& points)
{
    points.clear();
    for (std::size_t i = 0; i < text.size();) {
        std::uint32_t point = 0;
        const std::size_t length = utf8_decode(text, i, point);
        if (length == 0)
            return false;
        points.push_back(point);
        i += length;
    }
    return true;
}

std::size_t character_count(std::string_view text)
{
    std::size_t count = 0;
    for (char c : text)
        if (!is_utf8_continuation(c))
            ++count;
    return count;
}

namespace {

// Unicode's line and paragraph separators, and the format characters that
// reorder or hide what follows them (bidirectional marks, embeddings,
// overrides and isolates; zero-width characters; the byte order mark): a
// host's name could show as another's, or begin a line of its own.
bool hides_or_breaks(std::uint32_t point)
{
    return point == 0x061c || (point >= 0x200b && point <= 0x200f) || (point >= 0x2028 && point <= 0x202e) ||
           (point >= 0x2060 && point <= 0x2069) || point == 0xfeff;
}

} // namespace

std::string message_text(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        std::uint32_t point = 0;
        const std::size_t length = utf8_decode(text, i, point);
        // C1 controls (U+0080 to U+009F, such as CSI) steer a terminal as
        // the C0 ones do.
        if (length == 0 || point < 0x20 || (point >= 0x7f && point < 0xa0) || hides_or_breaks(point)) {
            for (const std::size_t end = i + std::max<std::size_t>(length, 1); i < end; ++i) {
                char hex[5];
                std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(text[i]));
                out += hex;
            }
        } else {
            out.append(text, i, length);
            i += length;
        }
    }
    return out;
}
