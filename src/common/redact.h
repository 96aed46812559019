#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The one rule by which the program hides a password in what it keeps of a
// stage's output, in every journal field, in its own environment, and (the
// hidden filter mode) in what the Ansible module relays.
//
// A tool that fails may print its arguments in a quoting of its own: Python's
// repr (`'it\'s'`, `'\\u041f'`), JSON, a shell's splices (`'pa'"'"'ss'`,
// `'pa'\''ss'`), a URL's `%XX`. A line is therefore judged by the texts it
// reads as once these are undone, not only by its bytes: a line "reveals" a
// password when the password, or the password without its quote marks,
// stands in
// - the line as it is;
// - the line after one, two, ... (up to DECODE_ROUNDS) passes that undo
//   backslash escapes (`\\`, `\'`, `\"`, `\/`, `\n`, `\t`, `\r`, `\b`, `\f`,
//   `\v`, `\a`, `\e`, `\xNN`, `\NNN`, `\uXXXX` with JSON's surrogate pairs,
//   `\UXXXXXXXX`), where `\xNN` is read once as the byte NN (C, a bytes repr)
//   and once as the character U+00NN (a Python text);
// - the line after passes that undo `%XX`, alone and together with the
//   backslash escapes.
// Leaving the quote marks out of both sides reads every shell splice and a
// quote escaped in any of these ways. A password with a line end is also
// looked for as it stands across lines; every line it touches reveals it.
//
// A revealing line is replaced whole by REDACTED_LINE, its line end kept, so
// that a reader sees that a line was there and reads the rest.
//
// A password of 1 to SHORT_PASSWORD characters (UTF-8 code points) is not
// judged so: so short a text stands, read some way, in most lines, and hiding
// them would hide most of the output. It is only masked where it stands as
// given or shell-quoted (shell_quote), each occurrence replaced by
// PASSWORD_MASK.
//
// The cost is linear in the text for each decoding pass and password: each
// line is decoded on its own, and a pass that changes nothing ends its
// pipeline.
class Redactor {
public:
    // Hides nothing.
    Redactor() = default;
    // Hides each of `passwords` (empty ones ignored), e.g. the password as
    // typed and as the console passes it on (escape_text).
    explicit Redactor(const std::vector<std::string>& passwords);

    bool empty() const { return long_.empty() && short_.empty(); }

    // Whether any line of `text`, or the text across its lines, reveals a
    // long password, or a short one stands in it as given or shell-quoted.
    bool reveals(std::string_view text) const;

    // Whether `value` as a whole (each of its lines, and across them) reveals
    // a long password, or is a password or its shell-quoted form: the test for
    // a variable of the environment, where masking a short password wherever
    // it stands would change every path.
    bool reveals_in_value(std::string_view value) const;

    // `value` with every occurrence of each long password as given replaced
    // by as many asterisks as it has bytes, at most PASSWORD_MASK's: never
    // longer than `value`, for a value that must be masked in place.
    std::string mask_long_in_place(std::string_view value) const;

    // `text` with every revealing line replaced by REDACTED_LINE and every
    // short password masked in the other lines.
    std::string redact(std::string_view text) const;

    // The last part of `text` that a journal entry keeps: its trailing line
    // ends dropped, redacted as redact() does, then at most `limit` bytes of
    // whole lines from its end. When the last line alone is longer, its last
    // `limit` bytes from a character's start are kept, judged again on their
    // own (a cut may make a new reading), so no part of a password that
    // straddles the cut survives. Only the lines that the result needs are
    // decoded; of a line longer than LINE_EXAMINED only its last
    // LINE_EXAMINED bytes are, as no password encoded in fewer bytes can
    // reach the kept part from before them.
    std::string tail(std::string_view text, std::size_t limit) const;

private:
    bool line_reveals(std::string_view line) const;
    bool view_reveals(std::string_view view) const;
    std::string mask_short(std::string_view line) const;
    // The spans [first, second) of `text` that a password with a line end
    // covers as it stands.
    std::vector<std::pair<std::size_t, std::size_t>> spans(std::string_view text) const;
    std::string redact_lines(std::string_view text) const;
    // `line` as the redaction keeps it: the marker when a multi-line password
    // covers it (`spanned`) or it reveals one, else with short passwords
    // masked.
    std::string judged(std::string_view line, bool spanned) const;
    // The lines that tail() keeps of `text` (trailing line ends dropped),
    // last first, each judged.
    std::vector<std::string> last_lines(std::string_view text, std::size_t limit) const;
    // The last `limit` bytes of `line` (judged, longer than `limit`), from a
    // character's start, judged again: the cut may begin a new escape.
    std::string cut_line(std::string line, std::size_t limit) const;

    struct Secret {
        std::string text;      // as given
        std::string unquoted;  // without ' and ", or empty when too short to look for
    };
    std::vector<Secret> long_;
    std::vector<std::string> short_;      // as given and shell-quoted, longest first
    std::vector<std::string> multiline_;  // long passwords holding a line end, also with CR LF
    const char* marker_ = nullptr;        // REDACTED_LINE, or PASSWORD_MASK where that reveals
};

// What stands in place of a line that revealed a password.
extern const char REDACTED_LINE[];

// What the echo, the error message and the journal show in place of the
// password.
extern const char PASSWORD_MASK[];

// The longest password, in characters, that is only masked as given and
// shell-quoted.
inline constexpr std::size_t SHORT_PASSWORD = 3;

// How many decoding passes a line gets in each pipeline: a text quoted eight
// times over.
inline constexpr int DECODE_ROUNDS = 8;

// How much of one long line tail() judges.
inline constexpr std::size_t LINE_EXAMINED = 64 * 1024;

// character_count: see utf8.h.
