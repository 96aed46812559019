#include "common/redact.h"

#include <algorithm>
#include <cstdint>

#include "common/shell_quote.h"
#include "common/utf8.h"  // character_count

const char PASSWORD_MASK[] = "********";

const char REDACTED_LINE[] = "[строка скрыта: в ней был пароль]";

namespace {

bool is_hex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

uint32_t hex_value(std::string_view digits)
{
    uint32_t value = 0;
    for (char c : digits)
        value = value * 16 + static_cast<uint32_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    return value;
}

// `count` hex digits at s[at], or false.
bool hex_digits(std::string_view s, std::size_t at, std::size_t count, uint32_t& value)
{
    if (at + count > s.size())
        return false;
    for (std::size_t k = 0; k < count; ++k)
        if (!is_hex(s[at + k]))
            return false;
    value = hex_value(s.substr(at, count));
    return true;
}

void put_utf8(std::string& out, uint32_t cp)
{
    auto byte = [](uint32_t b) { return static_cast<char>(b); };
    if (cp < 0x80) {
        out += byte(cp);
    } else if (cp < 0x800) {
        out += byte(0xc0 | cp >> 6);
        out += byte(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
        out += byte(0xe0 | cp >> 12);
        out += byte(0x80 | (cp >> 6 & 0x3f));
        out += byte(0x80 | (cp & 0x3f));
    } else {
        out += byte(0xf0 | cp >> 18);
        out += byte(0x80 | (cp >> 12 & 0x3f));
        out += byte(0x80 | (cp >> 6 & 0x3f));
        out += byte(0x80 | (cp & 0x3f));
    }
}

// How one decoding pass reads a line.
enum Pass : unsigned {
    BACKSLASH = 1,       // backslash escapes, \xNN as a byte
    HEX_AS_CHAR = 2,     // with BACKSLASH: \xNN as the character U+00NN
    PERCENT = 4,         // %XX as a byte
};

// The character that the one-letter escape `\kind` (\n, \\, ...) stands for, or '\0'
// when `kind` makes none.
char letter_escape(char kind)
{
    switch (kind) {
    case '\\': case '\'': case '"': case '/': case '?': case '`': case '$': return kind;
    case 'n': return '\n';
    case 't': return '\t';
    case 'r': return '\r';
    case 'b': return '\b';
    case 'f': return '\f';
    case 'v': return '\v';
    case 'a': return '\a';
    case 'e': return '\x1b';
    default: return '\0';
    }
}

// A \uXXXX escape at s[i], or a pair of them for a character above U+FFFF
// (as JSON and UTF-16 write one); appends the character and returns the
// escape's length, or 0 when it is none (a lone half stands for no
// character).
std::size_t utf16_escape(std::string_view s, std::size_t i, std::string& out)
{
    uint32_t value = 0, low = 0;
    if (!hex_digits(s, i + 2, 4, value))
        return 0;
    if (value >= 0xd800 && value <= 0xdbff && i + 12 <= s.size() && s[i + 6] == '\\' && s[i + 7] == 'u' &&
        hex_digits(s, i + 8, 4, low) && low >= 0xdc00 && low <= 0xdfff) {
        put_utf8(out, 0x10000 + ((value - 0xd800) << 10) + (low - 0xdc00));
        return 12;
    }
    if (value >= 0xd800 && value <= 0xdfff)
        return 0;
    put_utf8(out, value);
    return 6;
}

// A \NNN escape at s[i] (one to three octal digits); appends its byte and
// returns its length. s[i + 1] is an octal digit.
std::size_t octal_escape(std::string_view s, std::size_t i, std::string& out)
{
    std::size_t length = 1;
    uint32_t value = 0;
    while (length <= 3 && i + length < s.size() && s[i + length] >= '0' && s[i + length] <= '7') {
        value = value * 8 + static_cast<uint32_t>(s[i + length] - '0');
        ++length;
    }
    out += static_cast<char>(value & 0xff);
    return length;
}

// One escape at s[i] (a backslash); appends what it stands for and returns
// its length, or 0 when it is none.
std::size_t backslash_escape(std::string_view s, std::size_t i, unsigned pass, std::string& out)
{
    if (i + 1 >= s.size())
        return 0;
    const char kind = s[i + 1];
    if (const char c = letter_escape(kind)) {
        out += c;
        return 2;
    }
    uint32_t value = 0;
    switch (kind) {
    case 'x':
        if (!hex_digits(s, i + 2, 2, value))
            return 0;
        if (pass & HEX_AS_CHAR)
            put_utf8(out, value);
        else
            out += static_cast<char>(value);
        return 4;
    case 'u':
        return utf16_escape(s, i, out);
    case 'U':
        if (!hex_digits(s, i + 2, 8, value) || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff))
            return 0;
        put_utf8(out, value);
        return 10;
    default:
        return kind >= '0' && kind <= '7' ? octal_escape(s, i, out) : 0;
    }
}

// `s` after one pass.
std::string decode_once(std::string_view s, unsigned pass)
{
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        uint32_t value = 0;
        if ((pass & BACKSLASH) && s[i] == '\\') {
            if (std::size_t length = backslash_escape(s, i, pass, out)) {
                i += length;
                continue;
            }
        } else if ((pass & PERCENT) && s[i] == '%' && hex_digits(s, i + 1, 2, value)) {
            out += static_cast<char>(value);
            i += 3;
            continue;
        }
        out += s[i++];
    }
    return out;
}

std::string without_quotes(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (char c : s)
        if (c != '\'' && c != '"')
            out += c;
    return out;
}

bool has_any(std::string_view s, std::string_view chars)
{
    return s.find_first_of(chars) != std::string_view::npos;
}

using Spans = std::vector<std::pair<std::size_t, std::size_t>>;

// Whether a span of `covered` touches the line [start, end] (its line end
// included).
bool touches(const Spans& covered, std::size_t start, std::size_t end)
{
    return std::any_of(covered.begin(), covered.end(),
                       [&](const auto& span) { return span.first <= end && span.second > start; });
}

// The part of `line` that tail() judges: a longer line is cut below anyway.
std::string_view examined(std::string_view line)
{
    return line.size() > LINE_EXAMINED ? line.substr(line.size() - LINE_EXAMINED) : line;
}

} // namespace

Redactor::Redactor(const std::vector<std::string>& passwords)
{
    for (const std::string& password : passwords) {
        if (password.empty())
            continue;
        if (character_count(password) <= SHORT_PASSWORD) {
            short_.push_back(password);
            short_.push_back(shell_quote(password));
            continue;
        }
        std::string unquoted = without_quotes(password);
        if (character_count(unquoted) <= SHORT_PASSWORD)
            unquoted.clear();
        long_.push_back({password, unquoted});
        if (password.find('\n') != std::string::npos) {
            multiline_.push_back(password);
            std::string crlf;
            for (char c : password) {
                if (c == '\n')
                    crlf += '\r';
                crlf += c;
            }
            multiline_.push_back(crlf);
        }
    }
    std::sort(short_.begin(), short_.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    short_.erase(std::unique(short_.begin(), short_.end()), short_.end());
    // The marker must not itself give a password back (one that is a word
    // of it): then the mask stands in its place.
    marker_ = line_reveals(REDACTED_LINE) ? PASSWORD_MASK : REDACTED_LINE;
}

bool Redactor::view_reveals(std::string_view view) const
{
    std::string unquoted;
    bool unquoted_made = false;
    for (const Secret& secret : long_) {
        if (view.find(secret.text) != std::string_view::npos)
            return true;
        if (secret.unquoted.empty())
            continue;
        if (!unquoted_made) {
            unquoted = without_quotes(view);
            unquoted_made = true;
        }
        if (unquoted.find(secret.unquoted) != std::string::npos)
            return true;
    }
    return false;
}

bool Redactor::line_reveals(std::string_view line) const
{
    if (long_.empty())
        return false;
    if (view_reveals(line))
        return true;
    const bool backslash = has_any(line, "\\"), percent = has_any(line, "%");
    if (!backslash && !percent)
        return false;  // nothing to undo
    static const unsigned pipelines[] = {BACKSLASH, BACKSLASH | HEX_AS_CHAR, PERCENT, PERCENT | BACKSLASH};
    for (unsigned pass : pipelines) {
        // A pass that finds nothing to undo in the line changes nothing later.
        if (((pass & PERCENT) && !percent) || (pass == (BACKSLASH | HEX_AS_CHAR) && !backslash) ||
            (pass == BACKSLASH && !backslash))
            continue;
        std::string view(line);
        for (int round = 0; round < DECODE_ROUNDS; ++round) {
            std::string next = decode_once(view, pass);
            if (next == view)
                break;
            if (view_reveals(next))
                return true;
            view = std::move(next);
        }
    }
    return false;
}

std::string Redactor::mask_short(std::string_view line) const
{
    std::string masked(line);
    const std::size_t mask = std::char_traits<char>::length(PASSWORD_MASK);
    for (const std::string& form : short_)
        for (std::size_t at = masked.find(form); at != std::string::npos; at = masked.find(form, at + mask))
            masked.replace(at, form.size(), PASSWORD_MASK);
    return masked;
}

std::vector<std::pair<std::size_t, std::size_t>> Redactor::spans(std::string_view text) const
{
    std::vector<std::pair<std::size_t, std::size_t>> found;
    for (const std::string& secret : multiline_)
        for (std::size_t at = text.find(secret); at != std::string_view::npos; at = text.find(secret, at + 1))
            found.emplace_back(at, at + secret.size());
    return found;
}

bool Redactor::reveals(std::string_view text) const
{
    return redact(text) != text;
}

std::string Redactor::mask_long_in_place(std::string_view value) const
{
    std::string masked(value);
    const std::string mask = PASSWORD_MASK;
    for (const Secret& secret : long_) {
        const std::string stars = mask.substr(0, std::min(secret.text.size(), mask.size()));
        for (std::size_t at = masked.find(secret.text); at != std::string::npos;
             at = masked.find(secret.text, at + stars.size()))
            masked.replace(at, secret.text.size(), stars);
    }
    return masked;
}

bool Redactor::reveals_in_value(std::string_view value) const
{
    if (std::find(short_.begin(), short_.end(), value) != short_.end())
        return true;
    for (const Secret& secret : long_)
        if (value == secret.text)
            return true;
    if (!spans(value).empty())
        return true;
    for (std::size_t start = 0; start <= value.size();) {
        std::size_t end = std::min(value.find('\n', start), value.size());
        if (line_reveals(value.substr(start, end - start)))
            return true;
        start = end + 1;
    }
    return false;
}

std::string Redactor::redact(std::string_view text) const
{
    if (empty())
        return std::string(text);
    return redact_lines(text);
}

std::string Redactor::judged(std::string_view line, bool spanned) const
{
    return spanned || line_reveals(line) ? std::string(marker_) : mask_short(line);
}

std::string Redactor::redact_lines(std::string_view text) const
{
    const Spans covered = spans(text);
    std::string out;
    out.reserve(text.size());
    for (std::size_t start = 0; start <= text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        out += judged(text.substr(start, end - start), touches(covered, start, end));
        if (end == text.size())
            break;
        out += '\n';
        start = end + 1;
    }
    return out;
}

std::string Redactor::tail(std::string_view text, std::size_t limit) const
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.remove_suffix(1);
    const std::vector<std::string> lines = last_lines(text, limit);
    std::string out;
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        if (line != lines.rbegin())
            out += '\n';
        out += *line;
    }
    return out;
}

std::vector<std::string> Redactor::last_lines(std::string_view text, std::size_t limit) const
{
    const Spans covered = spans(text);
    std::vector<std::string> lines;
    std::size_t size = 0;
    for (std::size_t end = text.size();;) {
        const std::size_t newline = end == 0 ? std::string_view::npos : text.rfind('\n', end - 1);
        const std::size_t start = newline == std::string_view::npos ? 0 : newline + 1;
        std::string kept = judged(examined(text.substr(start, end - start)), touches(covered, start, end));
        const std::size_t grown = size + kept.size() + (lines.empty() ? 0 : 1);
        if (grown > limit) {
            if (lines.empty())
                lines.push_back(cut_line(std::move(kept), limit));
            return lines;
        }
        size = grown;
        lines.push_back(std::move(kept));
        if (newline == std::string_view::npos)
            return lines;
        end = newline;
    }
}

std::string Redactor::cut_line(std::string line, std::size_t limit) const
{
    std::size_t from = line.size() - limit;
    while (from < line.size() && (static_cast<unsigned char>(line[from]) & 0xc0) == 0x80)
        ++from;
    line.erase(0, from);
    if (line_reveals(line))
        return marker_;
    return line;
}
