#include "common/redact.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "common/redact_forms.h"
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
    // One search of `s` for each (find_first_of would search `chars` for
    // each byte of `s`).
    return std::any_of(chars.begin(), chars.end(), [&](char c) { return s.find(c) != std::string_view::npos; });
}

using Spans = std::vector<std::pair<std::size_t, std::size_t>>;

// The spans that `search` finds in `text`, merged where they overlap or
// touch, in order. They come in the order of their ends: a span that begins
// before the last ones swallows them.
Spans covered_spans(const MultiSearch& search, std::string_view text)
{
    Spans out;
    search.run(0, text, [&](std::size_t end, std::size_t length) {
        std::size_t start = end - length;
        while (!out.empty() && start <= out.back().second) {
            start = std::min(start, out.back().first);
            out.pop_back();
        }
        out.emplace_back(start, end);
    });
    return out;
}

// The part of `line` that tail() judges: a longer line is cut below anyway.
std::string_view examined(std::string_view line)
{
    return line.size() > LINE_EXAMINED ? line.substr(line.size() - LINE_EXAMINED) : line;
}

// The start of the line that ends at `end` (its line end, or the text's).
std::size_t line_start(std::string_view text, std::size_t end)
{
    const std::size_t newline = end == 0 ? std::string_view::npos : text.rfind('\n', end - 1);
    return newline == std::string_view::npos ? 0 : newline + 1;
}

std::string_view without_cr(std::string_view line)
{
    return !line.empty() && line.back() == '\r' ? line.substr(0, line.size() - 1) : line;
}

// The length of the longest end of `form`, shorter than `form`, that `text`
// begins with (a prefix function over text, a separator and form).
std::size_t begun_end(std::string_view text, std::string_view form)
{
    if (form.size() < 2 || text.empty())
        return 0;
    const std::size_t head = std::min(text.size(), form.size() - 1);
    std::vector<int> s;
    s.reserve(head + 1 + form.size());
    for (std::size_t i = 0; i < head; ++i)
        s.push_back(static_cast<unsigned char>(text[i]));
    s.push_back(-1);
    for (char c : form)
        s.push_back(static_cast<unsigned char>(c));
    std::vector<std::size_t> prefix(s.size(), 0);
    for (std::size_t i = 1; i < s.size(); ++i) {
        std::size_t k = prefix[i - 1];
        while (k > 0 && s[i] != s[k])
            k = prefix[k - 1];
        prefix[i] = s[i] == s[k] ? k + 1 : k;
    }
    return prefix.back();
}

// Whether the end of one of `forms`, standing at the start of a + b, reaches
// into b.
bool begun_across(std::string_view a, std::string_view b, const std::vector<std::string>& forms)
{
    const std::string joined = std::string(a) + std::string(b);
    return std::any_of(forms.begin(), forms.end(),
                       [&](const std::string& form) { return begun_end(joined, form) > a.size(); });
}

template <class T>
void wipe_all(std::vector<T>& texts)
{
    for (auto& text : texts)
        std::memset(text.data(), 0, text.size());
}

} // namespace

// --- The lines of one text --------------------------------------------------------

// The lines of a text and which of them reveal a password.
//
// The views that read a line byte for byte (as it stands, folded, without
// quotes, without blanks for hex) are each searched in one pass over the
// lines, the search going on from one line into the next (without the line
// end, and without a CR before it; an empty line breaks it): a form found
// there hides every line it touches, the one it stands in or the lines it
// is wrapped across. A line that holds escapes, %XX or controls is also
// decoded on its own, and read joined with each neighbour through the same
// rule, the two parts (up to JOIN_REACH bytes each) decoded together.
class Redactor::Judge {
public:
    // The lines of `text` from the one that begins at `region` (0, or a
    // line's start: tail() needs only the last lines, and the one before
    // them to read them with). `examine_tails`: judge only the last
    // LINE_EXAMINED bytes of a line (tail()).
    Judge(const Redactor& redactor, std::string_view text, Cut cut, bool examine_tails, std::size_t region = 0)
        : redactor_(redactor), text_(text), examine_tails_(examine_tails)
    {
        starts_.push_back(region);
        for (std::size_t at = text.find('\n', region); at != std::string_view::npos; at = text.find('\n', at + 1))
            starts_.push_back(at + 1);
        decoded_.assign(count(), UNKNOWN);
        joined_.assign(count(), UNKNOWN);
        if (!redactor.across_.empty())
            spans_ = covered_spans(redactor.across_, text);
        if (cut == Cut::at_start)
            begun_ = begun_bytes();
        cover_.assign(count() + 1, 0);
        scan(redactor_.exact_, View::raw);
        scan(redactor_.folded_, View::folded);
        scan(redactor_.unquoted_, View::unquoted);
        scan(redactor_.unquoted_folded_, View::unquoted_folded);
        scan(redactor_.hex_, View::hex);
        int depth = 0;
        for (int& c : cover_) {
            depth += c;
            c = depth;
        }
    }

    std::size_t count() const { return starts_.size(); }

    // Line `i` (from 0) without its line end.
    std::string_view line(std::size_t i) const
    {
        const std::size_t end = i + 1 < count() ? starts_[i + 1] - 1 : text_.size();
        return text_.substr(starts_[i], end - starts_[i]);
    }

    // Line `i` as it is judged: without a CR before its line end, and in
    // tail() its last LINE_EXAMINED bytes.
    std::string_view judged(std::size_t i) const
    {
        const std::string_view whole = without_cr(line(i));
        return examine_tails_ ? examined(whole) : whole;
    }

    // Whether line `i` reveals a long password.
    bool hidden(std::size_t i)
    {
        const std::size_t end = i + 1 < count() ? starts_[i + 1] - 1 : text_.size();
        return starts_[i] < begun_ || cover_[i] > 0 || spanned(starts_[i], end) || decoded(i) ||
               (i > 0 && joined(i - 1)) || (i + 1 < count() && joined(i));
    }

private:
    static constexpr signed char UNKNOWN = -1;

    enum class View { raw, folded, unquoted, unquoted_folded, hex };

    // Whether a span of spans_ touches the line [start, end] (its line end
    // included). The lines are asked for in order, forwards or backwards, so
    // a cursor finds the span in steps that add up to the spans' number.
    bool spanned(std::size_t start, std::size_t end)
    {
        while (cursor_ > 0 && spans_[cursor_ - 1].second > start)
            --cursor_;
        while (cursor_ < spans_.size() && spans_[cursor_].second <= start)
            ++cursor_;
        return cursor_ < spans_.size() && spans_[cursor_].first <= end;
    }

    // Line `i` in `view`, in `buffer` where it must be made.
    std::string_view view_of(std::size_t i, View view, std::string& buffer) const
    {
        const std::string_view raw = judged(i);
        const bool quotes = has_any(raw, "'\"");
        switch (view) {
        case View::raw: return raw;
        case View::folded: buffer = fold_case(raw); return buffer;
        case View::unquoted:
            if (!quotes)
                return raw;
            buffer = without_quotes(raw);
            return buffer;
        case View::unquoted_folded: buffer = fold_case(quotes ? without_quotes(raw) : std::string(raw)); return buffer;
        case View::hex: buffer = hex_view(raw); return buffer;
        }
        return raw;
    }

    // One search of `view` across the lines: each form found covers the
    // lines from the one it begins in to the one it ends in.
    void scan(const MultiSearch& search, View view)
    {
        if (search.empty())
            return;
        std::string buffer;
        std::vector<std::size_t> offsets;  // of each line's view, in the views joined
        std::size_t offset = 0;
        uint32_t state = 0;
        for (std::size_t i = 0; i < count(); ++i) {
            const std::string_view seen = view_of(i, view, buffer);
            if (seen.empty())
                state = 0;  // an empty line ends a wrapped one
            offsets.push_back(offset);
            state = search.run(state, seen, [&](std::size_t end, std::size_t length) {
                const std::size_t start = offset + end - length;
                const auto from = std::upper_bound(offsets.begin(), offsets.end(), start) - offsets.begin() - 1;
                ++cover_[static_cast<std::size_t>(from)];
                --cover_[i + 1];
            });
            offset += seen.size();
        }
    }

    // Whether line `i` holds escapes, %XX or controls, and so is decoded.
    bool decodes(std::size_t i) const
    {
        const std::string_view raw = judged(i);
        return has_any(raw, "\\") || has_any(raw, "%") || has_controls(raw);
    }

    // Whether line `i` reveals a password in some view of its own (or one
    // that a scan found across it).
    bool revealing(std::size_t i) { return cover_[i] > 0 || decoded(i); }

    bool decoded(std::size_t i)
    {
        if (decoded_[i] == UNKNOWN)
            decoded_[i] = static_cast<signed char>(decodes(i) && redactor_.line_reveals(judged(i)));
        return decoded_[i] != 0;
    }

    // Whether a password stands across lines `i` and `i + 1`, decoded
    // together (and not in either part alone), where one of them decodes or
    // `i` ends in a `\` or `=` that a wrapping tool may have added.
    bool joined(std::size_t i)
    {
        if (joined_[i] == UNKNOWN)
            joined_[i] = static_cast<signed char>(across(i));
        return joined_[i] != 0;
    }

    bool across(std::size_t i)
    {
        std::string_view a = judged(i), b = judged(i + 1);
        if (a.empty() || b.empty())
            return false;
        const bool marked = a.back() == '\\' || a.back() == '=';
        if (!marked && !decodes(i) && !decodes(i + 1))
            return false;  // the scans read it
        // A part that reveals alone is hidden anyway.
        if (a.size() > JOIN_REACH ? redactor_.line_reveals(a = a.substr(a.size() - JOIN_REACH)) : revealing(i))
            return false;
        if (b.size() > JOIN_REACH ? redactor_.line_reveals(b = b.substr(0, JOIN_REACH)) : revealing(i + 1))
            return false;
        return redactor_.line_reveals(std::string(a) + std::string(b)) ||
               (marked && redactor_.line_reveals(std::string(a.substr(0, a.size() - 1)) + std::string(b)));
    }

    // Where the part of a cut text ends that may hold the rest of a
    // password: its first line, and the lines that a form's end reaches from
    // its start. A line that begins before it is hidden.
    std::size_t begun_bytes() const
    {
        const std::size_t first_end = std::min(text_.find('\n'), text_.size());
        std::size_t end = first_end + 1;
        for (const std::string& form : redactor_.across_forms_)
            end = std::max(end, begun_end(text_, form));
        if (end > first_end + 1 || first_end == text_.size())
            return end;
        const std::string_view a = without_cr(text_.substr(0, first_end));
        std::string_view b = text_.substr(first_end + 1);
        b = b.substr(0, b.find('\n'));
        const bool marked = !a.empty() && (a.back() == '\\' || a.back() == '=');
        for (const std::string_view first : {a, marked ? a.substr(0, a.size() - 1) : a})
            if (begun_across(first, b, redactor_.exact_forms_) ||
                begun_across(fold_case(first), fold_case(b), redactor_.folded_forms_))
                return first_end + 2;  // the second line too
        return end;
    }

    const Redactor& redactor_;
    std::string_view text_;
    bool examine_tails_;
    std::vector<std::size_t> starts_;  // of each line, from the region's first
    std::vector<int> cover_;  // by line: how many found forms cover it
    std::vector<signed char> decoded_, joined_;
    Spans spans_;             // of forms with a line end, merged, in order
    std::size_t cursor_ = 0;  // in spans_
    std::size_t begun_ = 0;   // a line that begins before it is hidden
};

// --- The redactor -----------------------------------------------------------------

Redactor::Redactor(const std::vector<std::string>& passwords)
{
    PasswordForms all;
    for (const std::string& password : passwords) {
        if (password.empty())
            continue;
        if (character_count(password) <= SHORT_PASSWORD) {
            short_.push_back(password);
            short_.push_back(shell_quote(password));
            continue;
        }
        long_.push_back(password);
        PasswordForms forms = encoded_forms(password);
        for (auto [from, to] : {std::pair{&forms.exact, &all.exact}, {&forms.folded, &all.folded},
                                {&forms.unquoted, &all.unquoted}, {&forms.unquoted_folded, &all.unquoted_folded},
                                {&forms.hex, &all.hex}, {&forms.across, &all.across}})
            to->insert(to->end(), from->begin(), from->end());
        for (auto* list : {&forms.exact, &forms.folded, &forms.unquoted, &forms.unquoted_folded, &forms.hex})
            wipe_all(*list);
    }
    exact_ = MultiSearch(all.exact);
    folded_ = MultiSearch(all.folded);
    unquoted_ = MultiSearch(all.unquoted);
    unquoted_folded_ = MultiSearch(all.unquoted_folded);
    hex_ = MultiSearch(all.hex);
    across_ = MultiSearch(all.across);
    exact_forms_ = std::move(all.exact);
    folded_forms_ = std::move(all.folded);
    across_forms_ = std::move(all.across);
    for (auto* list : {&all.unquoted, &all.unquoted_folded, &all.hex})
        wipe_all(*list);
    std::sort(short_.begin(), short_.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    short_.erase(std::unique(short_.begin(), short_.end()), short_.end());
    // The marker must not itself give a password back (one that is a word
    // of it): then the mask stands in its place.
    marker_ = line_reveals(REDACTED_LINE) ? PASSWORD_MASK : REDACTED_LINE;
}

Redactor::~Redactor()
{
    for (auto* list : {&long_, &short_, &exact_forms_, &folded_forms_, &across_forms_})
        wipe_all(*list);
}

bool Redactor::view_reveals(std::string_view view, bool hex_too) const
{
    if (exact_.found_in(view) || (!folded_.empty() && folded_.found_in(fold_case(view))))
        return true;
    if (!unquoted_.empty() || !unquoted_folded_.empty()) {
        const std::string unquoted = without_quotes(view);
        if (unquoted_.found_in(unquoted) || (!unquoted_folded_.empty() && unquoted_folded_.found_in(fold_case(unquoted))))
            return true;
    }
    return hex_too && !hex_.empty() && hex_.found_in(hex_view(view));
}

bool Redactor::line_reveals(std::string_view line) const
{
    if (long_.empty())
        return false;
    if (view_reveals(line, true))
        return true;
    if (has_controls(line) && view_reveals(without_controls(line), true))
        return true;
    return decoded_reveals(line);
}

bool Redactor::decoded_reveals(std::string_view line) const
{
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
            if (view_reveals(next, false))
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

bool Redactor::reveals(std::string_view text) const
{
    return redact(text) != text;
}

std::string Redactor::mask_long_in_place(std::string_view value) const
{
    std::string masked(value);
    const std::string mask = PASSWORD_MASK;
    for (const std::string& secret : long_) {
        const std::string stars = mask.substr(0, std::min(secret.size(), mask.size()));
        for (std::size_t at = masked.find(secret); at != std::string::npos;
             at = masked.find(secret, at + stars.size()))
            masked.replace(at, secret.size(), stars);
    }
    return masked;
}

bool Redactor::reveals_in_value(std::string_view value) const
{
    if (std::find(short_.begin(), short_.end(), value) != short_.end())
        return true;
    if (long_.empty())
        return false;
    Judge judge(*this, value, Cut::none, false);
    for (std::size_t i = 0; i < judge.count(); ++i)
        if (judge.hidden(i))
            return true;
    return false;
}

std::string Redactor::redact(std::string_view text) const
{
    if (empty())
        return std::string(text);
    Judge judge(*this, text, Cut::none, false);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < judge.count(); ++i) {
        if (i > 0)
            out += '\n';
        out += judge.hidden(i) ? std::string(marker_) : mask_short(judge.line(i));
    }
    return out;
}

std::size_t Redactor::tail_region(std::string_view text, std::size_t limit) const
{
    // No line before `start` can be kept: each kept line takes at least half
    // its length or half the marker's (a short password's mask may be
    // shorter than what it masks). The one before it is read with it.
    const std::size_t marker = std::strlen(marker_);
    std::size_t start = text.size(), least = 0;
    for (std::size_t end = text.size();; end = start - 1) {
        start = line_start(text, end);
        least += std::min(std::min(end - start, LINE_EXAMINED), marker) / 2 + 1;
        if (start == 0 || least > limit)
            break;
    }
    return start == 0 ? 0 : line_start(text, start - 1);
}

std::string Redactor::tail(std::string_view text, std::size_t limit, Cut cut) const
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.remove_suffix(1);
    Judge judge(*this, text, cut, true, tail_region(text, limit));
    std::vector<std::string> lines;  // last first
    std::size_t size = 0;
    for (std::size_t i = judge.count(); i-- > 0;) {
        std::string kept = judge.hidden(i) ? std::string(marker_) : mask_short(examined(judge.line(i)));
        const std::size_t grown = size + kept.size() + (lines.empty() ? 0 : 1);
        if (grown > limit) {
            if (lines.empty())
                lines.push_back(cut_line(std::move(kept), limit));
            break;
        }
        size = grown;
        lines.push_back(std::move(kept));
    }
    std::string out;
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        if (line != lines.rbegin())
            out += '\n';
        out += *line;
    }
    return out;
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
