#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/redact_search.h"

// What stands in place of a line that revealed a password.
extern const char REDACTED_LINE[];

// What the echo, the error message and the journal show in place of the
// password.
extern const char PASSWORD_MASK[];

// The one rule by which the program hides a password in what it keeps of a
// stage's output, in every journal field, in its own environment, and (the
// hidden filter mode) in what the Ansible module relays.
//
// A tool that fails may print its arguments, or the password it was given,
// in a writing of its own. A line "reveals" a password when one of the
// password's forms (encoded_forms in redact_forms.h: as given, NFC and NFD;
// `+` for a space; HTML entities; quoted-printable; hex; base64, standard
// and URL-safe, alone or inside a longer encoded text, of its UTF-8 and of
// its UTF-16LE; UTF-16 and UTF-32) stands in
// - the line as it is;
// - the line without what terminals show as no character (without_controls:
//   NULs, colour and other escape sequences, backspace overstrikes);
// - the line without blanks, for hex (a dump's spaced pairs);
// - the line after one, two, ... (up to DECODE_ROUNDS) passes that undo
//   backslash escapes (`\\`, `\'`, `\"`, `\/`, `\n`, `\t`, `\r`, `\b`, `\f`,
//   `\v`, `\a`, `\e`, `\xNN`, `\NNN`, `\uXXXX` with JSON's surrogate pairs,
//   `\UXXXXXXXX`), where `\xNN` is read once as the byte NN (C, a bytes repr)
//   and once as the character U+00NN (a Python text);
// - the line after passes that undo `%XX`, alone and together with the
//   backslash escapes;
// and, in each of these, the password without its quote marks in the view
// without them (every shell splice, and a quote escaped in any of these
// ways), and, for a password of CASE_BLIND_FROM characters or more, its
// forms that have a case without regard to case (Latin, Greek, Cyrillic).
//
// A line also reveals a password that stands across it and the next line
// (a wrapped line: the two read as one, with a trailing `\` or `=` left out
// or not, up to JOIN_REACH bytes each side of the line end): both are
// hidden. A password with a line end is looked for as it stands across
// lines; every line it touches reveals it.
//
// A revealing line is replaced whole by REDACTED_LINE, its line end kept, so
// that a reader sees that a line was there and reads the rest. A form that
// this list does not name is not looked for.
//
// A password of 1 to SHORT_PASSWORD characters (UTF-8 code points) is not
// judged so: so short a text stands, read some way, in most lines, and hiding
// them would hide most of the output. It is only masked where it stands as
// given or shell-quoted (shell_quote), each occurrence replaced by
// PASSWORD_MASK.
//
// The cost is linear in the text whatever the passwords hold: the forms are
// computed once, each view of a line is searched for all of them in one pass
// (MultiSearch), each line is decoded on its own, a pass that changes
// nothing ends its pipeline, and a line is read once more joined with each
// of its neighbours.
class Redactor {
public:
    // Hides nothing.
    Redactor() = default;
    // Hides each of `passwords` (empty ones ignored), e.g. the password as
    // typed and as the console passes it on (escape_text).
    explicit Redactor(const std::vector<std::string>& passwords);
    Redactor(const Redactor&) = default;
    Redactor(Redactor&&) = default;
    Redactor& operator=(const Redactor&) = default;
    Redactor& operator=(Redactor&&) = default;
    // Overwrites the forms it kept.
    ~Redactor();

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

    // Whether a text is whole or the end of a longer one (a window that kept
    // only the last bytes of a stage's output).
    enum class Cut { none, at_start };

    // The last part of `text` that a journal entry keeps: its trailing line
    // ends dropped, redacted as redact() does, then at most `limit` bytes of
    // whole lines from its end. When the last line alone is longer, its last
    // `limit` bytes from a character's start are kept, judged again on their
    // own (a cut may make a new reading), so no part of a password that
    // straddles the cut survives. Only the lines that the result needs are
    // decoded; of a line longer than LINE_EXAMINED only its last
    // LINE_EXAMINED bytes are, as no password encoded in fewer bytes can
    // reach the kept part from before them.
    //
    // Cut::at_start: `text` is what a window kept, cut where it began, so
    // its first line is a part of a line that the redactor never saw whole,
    // which may have held the start of the password. That line is hidden,
    // and so is each following line that a form's end reaches when it stands
    // at the text's start (the rest of a password with a line end, or of one
    // wrapped onto the second line).
    std::string tail(std::string_view text, std::size_t limit, Cut cut = Cut::none) const;

private:
    class Judge;

    bool line_reveals(std::string_view line) const;
    // Whether a view of `line` with escapes or %XX undone reveals one.
    bool decoded_reveals(std::string_view line) const;
    // Where the lines begin that tail() must judge: the last ones that
    // `limit` bytes may keep, and the one before them.
    std::size_t tail_region(std::string_view text, std::size_t limit) const;
    // Whether a form stands in `view` (in the views made of it: folded,
    // without quotes and, where `hex_too`, without blanks).
    bool view_reveals(std::string_view view, bool hex_too) const;
    std::string mask_short(std::string_view line) const;
    // The last `limit` bytes of `line` (judged, longer than `limit`), from a
    // character's start, judged again: the cut may begin a new escape.
    std::string cut_line(std::string line, std::size_t limit) const;

    std::vector<std::string> long_;       // as given
    std::vector<std::string> short_;      // as given and shell-quoted, longest first
    MultiSearch exact_, folded_, unquoted_, unquoted_folded_, hex_, across_;
    // The forms again, for a text whose start was cut.
    std::vector<std::string> exact_forms_, folded_forms_, across_forms_;
    const char* marker_ = REDACTED_LINE;  // or PASSWORD_MASK where that reveals
};

// The longest password, in characters, that is only masked as given and
// shell-quoted.
inline constexpr std::size_t SHORT_PASSWORD = 3;

// How many decoding passes a line gets in each pipeline: a text quoted eight
// times over.
inline constexpr int DECODE_ROUNDS = 8;

// How much of one long line tail() judges.
inline constexpr std::size_t LINE_EXAMINED = 64 * 1024;

// How much of each of two neighbouring lines is read joined, for a password
// wrapped across them.
inline constexpr std::size_t JOIN_REACH = 4 * 1024;

// character_count: see utf8.h.
