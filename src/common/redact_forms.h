#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The forms in which tools write a password, computed once from the
// password, and the views of a line in which the redactor looks for them
// (see Redactor). Looking for the password's own encodings, rather than
// decoding every line every way, keeps the cost of a line linear and the
// same whatever it holds.

// What the redactor looks for, for one password, by the view of a line that
// each list is searched in.
struct PasswordForms {
    // In the line (and in its other views, see Redactor) as it stands: the
    // password, and its encodings that have a case (HTML entities, quoted
    // printable, `+` for a space, NFC and NFD) while case_blind is false;
    // base64 and raw UTF-16 and UTF-32 always.
    std::vector<std::string> exact;
    // In the line with its letters in lower case (fold_case): the forms
    // that have a case, folded, for a password of CASE_BLIND_FROM characters
    // or more.
    std::vector<std::string> folded;
    // In the line without its quote marks: the password (as given, in NFC
    // and in NFD) without its own, folded where case_blind, when more than
    // SHORT_PASSWORD characters are left. Reads a shell's quote splices.
    std::vector<std::string> unquoted;
    std::vector<std::string> unquoted_folded;
    // In the line without blanks, in lower case (hex_view): the password's
    // bytes in hex, so that a dump's spaced pairs are read too.
    std::vector<std::string> hex;
    // In the whole text: the forms that hold a line end (the password's own,
    // also with CR LF), which a line alone never holds.
    std::vector<std::string> across;
    bool case_blind = false;
};

// The forms of `password` (of more than SHORT_PASSWORD characters):
// - as given, in NFC and in NFD (normalize), and, of each of these:
// - with `+` for each space (a form's body, a query);
// - as HTML writes it: every character as &#N; or as &#xH;, or only & < > "
//   ' as entities (named, or &#39; &#x27; &#039; &#34;) with the other
//   non-ASCII characters kept, or as &#N; or &#xH;;
// - quoted-printable (=XX for '=', the non-ASCII bytes and the controls;
//   spaces kept, as =20, or as `_` in a mail header's encoded word);
// - in hex (its UTF-8 bytes);
// - in base64, standard and URL-safe: as the whole text (the password
//   alone), and at each of the three alignments that it may have inside a
//   longer encoded text (`user:password`), the characters that depend on it
//   alone, when there are at least BASE64_LEAST of them; of its UTF-8 and of
//   its UTF-16LE;
// - in UTF-16 and UTF-32, either byte order.
PasswordForms encoded_forms(const std::string& password);

// The least number of base64 characters that a password's encoding inside a
// longer text is looked for by: fewer would stand, by chance, in any long
// base64 text.
inline constexpr std::size_t BASE64_LEAST = 6;

// From this many characters on, a password is also looked for without
// regard to case: a shorter one would match too many words.
inline constexpr std::size_t CASE_BLIND_FROM = 8;

// --- Views ---------------------------------------------------------------------

// `text` with ASCII, Latin-1, Latin Extended-A, Greek and Cyrillic capitals
// in lower case (each in the same number of bytes); other bytes as they are.
std::string fold_case(std::string_view text);

// Whether `text` holds anything that without_controls() takes out.
bool has_controls(std::string_view text);

// `text` without what terminals and pagers take as no character: NUL and
// DEL bytes, escape sequences (CSI such as a colour, `ESC [ 31 m`; OSC,
// DCS, APC and PM up to BEL or `ESC \`; other two- and three-byte escapes)
// and backspace overstrikes (`c BS c` bold, `_ BS c` underlined, `c BS _`),
// of which the character that shows is kept.
std::string without_controls(std::string_view text);

// `text` without spaces and tabs, in ASCII lower case: spaced and grouped
// hex (a dump, `xxd`) read as contiguous hex.
std::string hex_view(std::string_view text);

// --- Encodings ------------------------------------------------------------------

// Appends code point `cp` in UTF-8.
void put_utf8(std::string& out, uint32_t cp);

// The code points of `text`, or false when it is not valid UTF-8.
bool code_points(std::string_view text, std::vector<uint32_t>& points);

// `text` with each character that has a canonical decomposition into a
// letter and one combining mark (Latin-1 and Latin Extended-A letters,
// Cyrillic й Й ё Ё ї ў ѓ ќ ѐ ѝ and those of U+04C0-U+04FF) decomposed
// (NFD), or each such pair composed (NFC). Other characters as they are; a
// text that is not UTF-8, as it is.
std::string normalize(std::string_view text, bool decompose);

std::string base64(std::string_view bytes, bool url_safe);
// The characters of base64 that `bytes` alone decide when they stand at
// offset 0, 1 and 2 of a longer encoded text, each when BASE64_LEAST or more.
std::vector<std::string> base64_inside(std::string_view bytes, bool url_safe);

// Lower-case hex of `bytes`.
std::string hex(std::string_view bytes);

// `text` in UTF-16 or UTF-32, little- or big-endian; empty when it is not
// UTF-8.
std::string utf16(std::string_view text, bool big_endian);
std::string utf32(std::string_view text, bool big_endian);

// `text` as HTML writes it (see encoded_forms).
std::vector<std::string> html_forms(std::string_view text);

// `text` quoted-printable (see encoded_forms).
std::vector<std::string> quoted_printable_forms(std::string_view text);
