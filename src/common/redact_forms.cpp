/*
 * Turns one password into the writings under which it may turn up in a tool's output, and gives
 * the views of a text in which some of those writings are to be found. encoded_forms takes the
 * password as given, composed and decomposed, and sends each text through the encoders into the
 * lists of a PasswordForms. A view and the forms meant for it must agree: fold_case is applied to
 * both sides, and hex_view lowers and closes up digits the way hex writes them. Encoders that work
 * on characters go through code_points and give nothing for bytes that are not UTF-8, while
 * base64, hex and quoted-printable take bytes as they are. The functions keep no state between
 * calls.
 */
#include "common/redact_forms.h"

#include <algorithm>
#include <cstdio>

#include "common/redact.h"  // SHORT_PASSWORD
#include "common/utf8.h"    // character_count

namespace {

// --- Characters -----------------------------------------------------------------

// A letter with one combining mark, and its canonical decomposition.
struct Decomposition {
    // Sixteen bits hold each entry of the table below. Lookups compare with 32-bit code points, so
    // a character from U+10000 up matches no entry.
    uint16_t composed, base, mark;
};

// Made from Unicode's data for U+00C0-U+017F, U+0400-U+045F and
// U+04C0-U+04FF: the characters whose NFD is a letter and one mark.
const Decomposition DECOMPOSITIONS[] = {
    {0x00C0, 0x0041, 0x0300}, {0x00C1, 0x0041, 0x0301}, {0x00C2, 0x0041, 0x0302}, {0x00C3, 0x0041, 0x0303},
    {0x00C4, 0x0041, 0x0308}, {0x00C5, 0x0041, 0x030A}, {0x00C7, 0x0043, 0x0327}, {0x00C8, 0x0045, 0x0300},
    {0x00C9, 0x0045, 0x0301}, {0x00CA, 0x0045, 0x0302}, {0x00CB, 0x0045, 0x0308}, {0x00CC, 0x0049, 0x0300},
    {0x00CD, 0x0049, 0x0301}, {0x00CE, 0x0049, 0x0302}, {0x00CF, 0x0049, 0x0308}, {0x00D1, 0x004E, 0x0303},
    {0x00D2, 0x004F, 0x0300}, {0x00D3, 0x004F, 0x0301}, {0x00D4, 0x004F, 0x0302}, {0x00D5, 0x004F, 0x0303},
    {0x00D6, 0x004F, 0x0308}, {0x00D9, 0x0055, 0x0300}, {0x00DA, 0x0055, 0x0301}, {0x00DB, 0x0055, 0x0302},
    {0x00DC, 0x0055, 0x0308}, {0x00DD, 0x0059, 0x0301}, {0x00E0, 0x0061, 0x0300}, {0x00E1, 0x0061, 0x0301},
    {0x00E2, 0x0061, 0x0302}, {0x00E3, 0x0061, 0x0303}, {0x00E4, 0x0061, 0x0308}, {0x00E5, 0x0061, 0x030A},
    {0x00E7, 0x0063, 0x0327}, {0x00E8, 0x0065, 0x0300}, {0x00E9, 0x0065, 0x0301}, {0x00EA, 0x0065, 0x0302},
    {0x00EB, 0x0065, 0x0308}, {0x00EC, 0x0069, 0x0300}, {0x00ED, 0x0069, 0x0301}, {0x00EE, 0x0069, 0x0302},
    {0x00EF, 0x0069, 0x0308}, {0x00F1, 0x006E, 0x0303}, {0x00F2, 0x006F, 0x0300}, {0x00F3, 0x006F, 0x0301},
    {0x00F4, 0x006F, 0x0302}, {0x00F5, 0x006F, 0x0303}, {0x00F6, 0x006F, 0x0308}, {0x00F9, 0x0075, 0x0300},
    {0x00FA, 0x0075, 0x0301}, {0x00FB, 0x0075, 0x0302}, {0x00FC, 0x0075, 0x0308}, {0x00FD, 0x0079, 0x0301},
    {0x00FF, 0x0079, 0x0308}, {0x0100, 0x0041, 0x0304}, {0x0101, 0x0061, 0x0304}, {0x0102, 0x0041, 0x0306},
    {0x0103, 0x0061, 0x0306}, {0x0104, 0x0041, 0x0328}, {0x0105, 0x0061, 0x0328}, {0x0106, 0x0043, 0x0301},
    {0x0107, 0x0063, 0x0301}, {0x0108, 0x0043, 0x0302}, {0x0109, 0x0063, 0x0302}, {0x010A, 0x0043, 0x0307},
    {0x010B, 0x0063, 0x0307}, {0x010C, 0x0043, 0x030C}, {0x010D, 0x0063, 0x030C}, {0x010E, 0x0044, 0x030C},
    {0x010F, 0x0064, 0x030C}, {0x0112, 0x0045, 0x0304}, {0x0113, 0x0065, 0x0304}, {0x0114, 0x0045, 0x0306},
    {0x0115, 0x0065, 0x0306}, {0x0116, 0x0045, 0x0307}, {0x0117, 0x0065, 0x0307}, {0x0118, 0x0045, 0x0328},
    {0x0119, 0x0065, 0x0328}, {0x011A, 0x0045, 0x030C}, {0x011B, 0x0065, 0x030C}, {0x011C, 0x0047, 0x0302},
    {0x011D, 0x0067, 0x0302}, {0x011E, 0x0047, 0x0306}, {0x011F, 0x0067, 0x0306}, {0x0120, 0x0047, 0x0307},
    {0x0121, 0x0067, 0x0307}, {0x0122, 0x0047, 0x0327}, {0x0123, 0x0067, 0x0327}, {0x0124, 0x0048, 0x0302},
    {0x0125, 0x0068, 0x0302}, {0x0128, 0x0049, 0x0303}, {0x0129, 0x0069, 0x0303}, {0x012A, 0x0049, 0x0304},
    {0x012B, 0x0069, 0x0304}, {0x012C, 0x0049, 0x0306}, {0x012D, 0x0069, 0x0306}, {0x012E, 0x0049, 0x0328},
    {0x012F, 0x0069, 0x0328}, {0x0130, 0x0049, 0x0307}, {0x0134, 0x004A, 0x0302}, {0x0135, 0x006A, 0x0302},
    {0x0136, 0x004B, 0x0327}, {0x0137, 0x006B, 0x0327}, {0x0139, 0x004C, 0x0301}, {0x013A, 0x006C, 0x0301},
    {0x013B, 0x004C, 0x0327}, {0x013C, 0x006C, 0x0327}, {0x013D, 0x004C, 0x030C}, {0x013E, 0x006C, 0x030C},
    {0x0143, 0x004E, 0x0301}, {0x0144, 0x006E, 0x0301}, {0x0145, 0x004E, 0x0327}, {0x0146, 0x006E, 0x0327},
    {0x0147, 0x004E, 0x030C}, {0x0148, 0x006E, 0x030C}, {0x014C, 0x004F, 0x0304}, {0x014D, 0x006F, 0x0304},
    {0x014E, 0x004F, 0x0306}, {0x014F, 0x006F, 0x0306}, {0x0150, 0x004F, 0x030B}, {0x0151, 0x006F, 0x030B},
    {0x0154, 0x0052, 0x0301}, {0x0155, 0x0072, 0x0301}, {0x0156, 0x0052, 0x0327}, {0x0157, 0x0072, 0x0327},
    {0x0158, 0x0052, 0x030C}, {0x0159, 0x0072, 0x030C}, {0x015A, 0x0053, 0x0301}, {0x015B, 0x0073, 0x0301},
    {0x015C, 0x0053, 0x0302}, {0x015D, 0x0073, 0x0302}, {0x015E, 0x0053, 0x0327}, {0x015F, 0x0073, 0x0327},
    {0x0160, 0x0053, 0x030C}, {0x0161, 0x0073, 0x030C}, {0x0162, 0x0054, 0x0327}, {0x0163, 0x0074, 0x0327},
    {0x0164, 0x0054, 0x030C}, {0x0165, 0x0074, 0x030C}, {0x0168, 0x0055, 0x0303}, {0x0169, 0x0075, 0x0303},
    {0x016A, 0x0055, 0x0304}, {0x016B, 0x0075, 0x0304}, {0x016C, 0x0055, 0x0306}, {0x016D, 0x0075, 0x0306},
    {0x016E, 0x0055, 0x030A}, {0x016F, 0x0075, 0x030A}, {0x0170, 0x0055, 0x030B}, {0x0171, 0x0075, 0x030B},
    {0x0172, 0x0055, 0x0328}, {0x0173, 0x0075, 0x0328}, {0x0174, 0x0057, 0x0302}, {0x0175, 0x0077, 0x0302},
    {0x0176, 0x0059, 0x0302}, {0x0177, 0x0079, 0x0302}, {0x0178, 0x0059, 0x0308}, {0x0179, 0x005A, 0x0301},
    {0x017A, 0x007A, 0x0301}, {0x017B, 0x005A, 0x0307}, {0x017C, 0x007A, 0x0307}, {0x017D, 0x005A, 0x030C},
    {0x017E, 0x007A, 0x030C}, {0x0400, 0x0415, 0x0300}, {0x0401, 0x0415, 0x0308}, {0x0403, 0x0413, 0x0301},
    {0x0407, 0x0406, 0x0308}, {0x040C, 0x041A, 0x0301}, {0x040D, 0x0418, 0x0300}, {0x040E, 0x0423, 0x0306},
    {0x0419, 0x0418, 0x0306}, {0x0439, 0x0438, 0x0306}, {0x0450, 0x0435, 0x0300}, {0x0451, 0x0435, 0x0308},
    {0x0453, 0x0433, 0x0301}, {0x0457, 0x0456, 0x0308}, {0x045C, 0x043A, 0x0301}, {0x045D, 0x0438, 0x0300},
    {0x045E, 0x0443, 0x0306}, {0x04C1, 0x0416, 0x0306}, {0x04C2, 0x0436, 0x0306}, {0x04D0, 0x0410, 0x0306},
    {0x04D1, 0x0430, 0x0306}, {0x04D2, 0x0410, 0x0308}, {0x04D3, 0x0430, 0x0308}, {0x04D6, 0x0415, 0x0306},
    {0x04D7, 0x0435, 0x0306}, {0x04DA, 0x04D8, 0x0308}, {0x04DB, 0x04D9, 0x0308}, {0x04DC, 0x0416, 0x0308},
    {0x04DD, 0x0436, 0x0308}, {0x04DE, 0x0417, 0x0308}, {0x04DF, 0x0437, 0x0308}, {0x04E2, 0x0418, 0x0304},
    {0x04E3, 0x0438, 0x0304}, {0x04E4, 0x0418, 0x0308}, {0x04E5, 0x0438, 0x0308}, {0x04E6, 0x041E, 0x0308},
    {0x04E7, 0x043E, 0x0308}, {0x04EA, 0x04E8, 0x0308}, {0x04EB, 0x04E9, 0x0308}, {0x04EC, 0x042D, 0x0308},
    {0x04ED, 0x044D, 0x0308}, {0x04EE, 0x0423, 0x0304}, {0x04EF, 0x0443, 0x0304}, {0x04F0, 0x0423, 0x0308},
    {0x04F1, 0x0443, 0x0308}, {0x04F2, 0x0423, 0x030B}, {0x04F3, 0x0443, 0x030B}, {0x04F4, 0x0427, 0x0308},
    {0x04F5, 0x0447, 0x0308}, {0x04F8, 0x042B, 0x0308}, {0x04F9, 0x044B, 0x0308},
};

// A linear scan of the table. Null means that the character has no entry, and normalize then
// writes it unchanged.
const Decomposition* by_composed(uint32_t cp)
{
    for (const Decomposition& d : DECOMPOSITIONS)
        if (d.composed == cp)
            return &d;
    return nullptr;
}

// The inverse lookup for composing: both parts must match, so U+0065 with U+0301 gives the entry
// of U+00E9, and a letter followed by anything but a listed mark gives null.
const Decomposition* by_parts(uint32_t base, uint32_t mark)
{
    for (const Decomposition& d : DECOMPOSITIONS)
        if (d.base == base && d.mark == mark)
            return &d;
    return nullptr;
}

bool even(uint32_t cp)
{
    return cp % 2 == 0;
}

// Of a pair of letters at an even and the odd number after it (or the
// other way round, `odd_first`), in [first, last]: the small one for the
// capital.
uint32_t pair_lower(uint32_t cp, uint32_t first, uint32_t last, bool odd_first = false)
{
    // The parity test picks the capitals. With odd_first false, U+0100 is even and becomes U+0101;
    // with it true, U+0139 is odd and becomes U+013A. A small letter, or a number outside the
    // range, comes back as it is.
    return cp >= first && cp <= last && even(cp) != odd_first ? cp + 1 : cp;
}

uint32_t latin_lower(uint32_t cp)
{
    // In this block a capital and its small letter lie 0x20 apart, as U+00C9 and U+00E9. U+00D7 is
    // the multiplication sign, and moving it would turn it into the division sign U+00F7.
    if (cp >= 0xc0 && cp <= 0xde && cp != 0xd7)
        return cp + 0x20;
    if (cp == 0x178)
        return 0xff;
    // This must come before the pair rule, which would make the even U+0130 into U+0131, the
    // dotless i, a different letter.
    if (cp == 0x130)
        return cp;  // İ: its small letter is two characters
    // The parity of capitals changes from range to range, so each has its own call. The ranges do
    // not overlap and a pair ends inside its own range, so a letter lowered by one call is not
    // moved again by the next.
    cp = pair_lower(cp, 0x100, 0x137);
    cp = pair_lower(cp, 0x139, 0x148, true);
    cp = pair_lower(cp, 0x14a, 0x177);
    return pair_lower(cp, 0x179, 0x17e, true);
}

uint32_t greek_lower(uint32_t cp)
{
    if (cp == 0x386)
        return 0x3ac;
    // The accented capitals lie apart from the main alphabet, so each group has its own distance:
    // U+0388 goes to U+03AD here, U+038E to U+03CD below.
    if (cp >= 0x388 && cp <= 0x38a)
        return cp + 0x25;
    if (cp == 0x38c)
        return 0x3cc;
    if (cp == 0x38e || cp == 0x38f)
        return cp + 0x3f;
    // U+03A2 is an unassigned gap among the capitals. Shifted, it would become U+03C2, the final
    // sigma, so it is left out.
    if (cp >= 0x391 && cp <= 0x3ab && cp != 0x3a2)
        return cp + 0x20;
    return cp;
}

uint32_t cyrillic_lower(uint32_t cp)
{
    // Two blocks with two distances: U+0401 goes to U+0451 by 0x50, U+0416 to U+0436 by 0x20.
    if (cp >= 0x400 && cp <= 0x40f)
        return cp + 0x50;
    if (cp >= 0x410 && cp <= 0x42f)
        return cp + 0x20;
    // This letter breaks the pairing: its small form stands at the far end of the next run. That
    // is also why the capitals from U+04C1 to U+04CD are odd, while those in the ranges around
    // them are even.
    if (cp == 0x4c0)
        return 0x4cf;
    cp = pair_lower(cp, 0x460, 0x481);
    cp = pair_lower(cp, 0x48a, 0x4bf);
    cp = pair_lower(cp, 0x4c1, 0x4ce, true);
    return pair_lower(cp, 0x4d0, 0x52f);
}

// The lower-case letter of a capital coded in two UTF-8 bytes (U+0080 to
// U+07FF) whose small letter is coded in two as well; else `cp`.
uint32_t lower_two_byte(uint32_t cp)
{
    // Splits by block: Latin below U+0370, Greek up to U+03FF, and the rest to cyrillic_lower,
    // which returns what lies outside its ranges unchanged. The results stay below U+0800, which
    // fold_case relies on to write two bytes back.
    if (cp < 0x370)
        return latin_lower(cp);
    return cp < 0x400 ? greek_lower(cp) : cyrillic_lower(cp);
}

bool is_continuation(char c)
{
    // UTF-8 continuation bytes have the form 10xxxxxx. The cast keeps the test independent of
    // whether char is signed.
    return (static_cast<unsigned char>(c) & 0xc0) == 0x80;
}

// --- Escape sequences -------------------------------------------------------------

// The end of the string control (OSC, DCS, APC, PM) whose body starts at
// s[i]: past its BEL or ESC \, or the end of `s`.
std::size_t string_control_end(std::string_view s, std::size_t i)
{
    // An ESC that is not followed by a backslash counts as part of the body, and the scan goes on.
    for (; i < s.size(); ++i) {
        if (s[i] == '\a')
            return i + 1;
        if (s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == '\\')
            return i + 2;
    }
    // An unfinished control swallows the rest of the text.
    return s.size();
}

// The end of the escape sequence at s[i] (an ESC).
std::size_t escape_end(std::string_view s, std::size_t i)
{
    // A lone ESC as the last byte is a sequence by itself.
    if (i + 1 >= s.size())
        return s.size();
    const char kind = s[i + 1];
    if (kind == '[') {
        std::size_t j = i + 2;
        // Skips to the final byte, 0x40 to 0x7E. In ESC [ 3 1 m the scan passes 3 and 1, stops at
        // m, and the return steps past it. Bytes from 0x80 up are skipped too, whether char is
        // signed (below 0x40) or not (above 0x7E).
        while (j < s.size() && (s[j] < 0x40 || s[j] > 0x7e))  // parameters, intermediates
            ++j;
        // When no final byte was found j is already the size, and the minimum keeps the result
        // inside the text.
        return std::min(j + 1, s.size());
    }
    // The body starts after the two introducing bytes, hence i + 2.
    if (kind == ']' || kind == 'P' || kind == '_' || kind == '^' || kind == 'X')
        return string_control_end(s, i + 2);
    std::size_t j = i + 1;
    // For ESC ( B this passes the parenthesis and ends after B. With no intermediate, as in ESC c,
    // the byte after the ESC is itself the final one.
    while (j < s.size() && s[j] >= 0x20 && s[j] <= 0x2f)  // intermediates, as in ESC ( B
        ++j;
    return std::min(j + 1, s.size());
}

// Takes the last character (a UTF-8 sequence) off `out`.
void drop_last_character(std::string& out)
{
    // Continuation bytes go first, then the byte that leads them: for C3 A9 both are removed, so
    // no half character stays behind. An empty string is left alone.
    while (!out.empty() && is_continuation(out.back()))
        out.pop_back();
    if (!out.empty())
        out.pop_back();
}

// --- Encoders ---------------------------------------------------------------------

void put_units(std::string& out, uint32_t value, int bytes, bool big_endian)
{
    for (int k = 0; k < bytes; ++k) {
        // The shift picks which byte comes next. For 0x20AC in two bytes, big-endian shifts by 8
        // then 0 and gives 20 AC; little-endian gives AC 20.
        const int shift = 8 * (big_endian ? bytes - 1 - k : k);
        out += static_cast<char>(value >> shift & 0xff);
    }
}

std::string entity(uint32_t cp, bool hex_digits)
{
    // Sixteen bytes are enough for any 32-bit value: the longest result, &#4294967295; has 13
    // characters and its NUL.
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, hex_digits ? "&#x%x;" : "&#%u;", static_cast<unsigned>(cp));
    return buffer;
}

// One HTML writing: `apostrophe` and `quote` stand for ' and ", & < > are
// named, and `other` says how a non-ASCII character is written (0: as it
// is, 1: &#N;, 2: &#xH;).
std::string html_escaped(const std::vector<uint32_t>& points, const char* apostrophe, const char* quote,
                         int other)
{
    std::string out;
    for (uint32_t cp : points) {
        switch (cp) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '\'': out += apostrophe; break;
        case '"': out += quote; break;
        default:
            if (cp >= 0x80 && other != 0)
                out += entity(cp, other == 2);
            else
                put_utf8(out, cp);
        }
    }
    return out;
}

// `text` quoted-printable: `space` stands for a space ("", as it is).
std::string quoted_printable(std::string_view text, const char* space, std::string_view also_encoded)
{
    std::string out;
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        // An empty `space` fails this test, and the space then passes through the next branch as
        // itself.
        if (c == ' ' && *space) {
            out += space;
        } else if ((b >= 33 && b <= 126 && c != '=' && also_encoded.find(c) == std::string_view::npos) ||
                   c == ' ' || c == '\t') {
            out += c;
        } else {
            // Exactly an equals sign, two digits and the NUL. A line feed also comes here, as =0A,
            // so an encoded password holds no raw line end.
            char buffer[4];
            std::snprintf(buffer, sizeof buffer, "=%02X", b);
            out += buffer;
        }
    }
    return out;
}

void add_unique(std::vector<std::string>& list, std::string form)
{
    // Empty forms are dropped because an empty string stands in any text. They do occur: utf16 and
    // utf32 return one for bytes that are not UTF-8. Duplicates are common too, since many
    // encodings leave a plain password unchanged.
    if (!form.empty() && std::find(list.begin(), list.end(), form) == list.end())
        list.push_back(std::move(form));
}

std::string without_quotes(std::string_view s)
{
    // Only the two ASCII quote marks go; backslashes and typographic quotes stay.
    std::string out;
    for (char c : s)
        if (c != '\'' && c != '"')
            out += c;
    return out;
}

// The forms of `text` that have a case (see encoded_forms).
std::vector<std::string> cased_forms(const std::string& text)
{
    std::vector<std::string> forms = {text};
    std::string plus = text;
    // Only spaces change here; other characters keep their own writing, so this is not full form
    // encoding.
    std::replace(plus.begin(), plus.end(), ' ', '+');
    add_unique(forms, plus);
    for (std::string& form : html_forms(text))
        add_unique(forms, std::move(form));
    for (std::string& form : quoted_printable_forms(text))
        add_unique(forms, std::move(form));
    return forms;
}

// The forms of `bytes` that have no case: base64 and raw UTF-16 and UTF-32.
std::vector<std::string> caseless_forms(const std::string& bytes)
{
    std::vector<std::string> forms;
    // Little-endian UTF-16, encoded in base64 next to the plain bytes. It is empty when the bytes
    // are not UTF-8, and the loop then skips it.
    const std::string wide = utf16(bytes, false);
    for (const std::string* encoded : {&bytes, &wide}) {
        if (encoded->empty())
            continue;
        for (bool url : {false, true}) {
            std::string whole = base64(*encoded, url);
            // Cuts the padding: YQ== becomes YQ. The encoded text is not empty here, so a
            // character other than = exists and the position found is valid.
            if (url)
                whole.erase(whole.find_last_not_of('=') + 1);  // as JWT and URLs write it
            add_unique(forms, whole);
            for (std::string& inside : base64_inside(*encoded, url))
                add_unique(forms, std::move(inside));
        }
    }
    for (bool big : {false, true}) {
        add_unique(forms, utf16(bytes, big));
        add_unique(forms, utf32(bytes, big));
    }
    return forms;
}

void add_text_forms(PasswordForms& forms, const std::string& text)
{
    // Reads case_blind, so encoded_forms must have set it before. When it is set, forms with a
    // case go folded into their own list and not into `exact`; a folded form can only be relied on
    // in a view that was folded as well.
    for (std::string& form : cased_forms(text))
        add_unique(forms.case_blind ? forms.folded : forms.exact,
                   forms.case_blind ? fold_case(form) : std::move(form));
    // Case carries meaning in base64, and fold_case reads UTF-8, not raw UTF-16 or UTF-32. These
    // forms therefore go to `exact` whatever case_blind says.
    for (std::string& form : caseless_forms(text))
        add_unique(forms.exact, std::move(form));
    add_unique(forms.hex, hex(text));
    // Kept even when the password has no quotes, because the line may add them: pass'wo'rd loses
    // its marks in the view and reads password.
    const std::string unquoted = without_quotes(text);
    // Without its quotes a password may become too short to judge by: a'b'c has five characters
    // with quotes and three without, and so adds no form here.
    if (character_count(unquoted) > SHORT_PASSWORD)
        add_unique(forms.case_blind ? forms.unquoted_folded : forms.unquoted,
                   forms.case_blind ? fold_case(unquoted) : unquoted);
}

} // namespace

// --- Views ------------------------------------------------------------------------

std::string fold_case(std::string_view text)
{
    // Letters are replaced in place, so the result has as many bytes as the text and positions in
    // both agree.
    std::string out(text);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const auto b = static_cast<unsigned char>(out[i]);
        if (b >= 'A' && b <= 'Z') {
            out[i] = static_cast<char>(b | 0x20);
        } else if (b >= 0xc2 && b <= 0xdf && i + 1 < out.size() && is_continuation(out[i + 1])) {
            // For C3 89 this gives U+00C9; lowered to U+00E9 it is written back as C3 A9. Longer
            // sequences are untouched, as their bytes match neither branch.
            const uint32_t cp = (b & 0x1fu) << 6 | (static_cast<unsigned char>(out[i + 1]) & 0x3fu);
            const uint32_t lower = lower_two_byte(cp);
            out[i] = static_cast<char>(0xc0 | lower >> 6);
            out[i + 1] = static_cast<char>(0x80 | (lower & 0x3f));
            // Steps over the second byte, which was already rewritten.
            ++i;
        }
    }
    return out;
}

bool has_controls(std::string_view text)
{
    // These are the four bytes that without_controls acts on. When none is present that function
    // would return the text unchanged, so a caller can skip it.
    return std::any_of(text.begin(), text.end(), [](char c) { return c == '\0' || c == '\b' || c == '\x1b' || c == '\x7f'; });
}

std::string without_controls(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == '\x1b') {
            // escape_end returns a position beyond i, so the loop moves on even for a broken
            // sequence.
            i = escape_end(text, i);
        } else if (c == '\b') {
            // `c BS _` underlines what stands: it stays; else what follows
            // the backspace is what shows.
            if (i + 1 < text.size() && text[i + 1] == '_' && !out.empty())
                ++i;
            else
                drop_last_character(out);
            // Past the backspace, or past the underscore when the branch above stepped onto it.
            // Bold print such as p BS p works through the other branch: the first p is dropped and
            // the second is appended.
            ++i;
        } else {
            // Dropping NULs also makes ASCII text in UTF-16 readable: a NUL b NUL becomes ab.
            if (c != '\0' && c != '\x7f')
                out += c;
            ++i;
        }
    }
    return out;
}

std::string hex_view(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    // The dump 70 61 7A becomes 70617a, the way hex writes it. Line ends are kept, so digits on
    // two lines are not joined.
    for (char c : text)
        if (c != ' ' && c != '\t')
            out += c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c;
    return out;
}

// --- Encodings --------------------------------------------------------------------

void put_utf8(std::string& out, uint32_t cp)
{
    auto byte = [](uint32_t b) { return static_cast<char>(b); };
    // The value decides the length: U+00E9 gives C3 A9 and U+20AC gives E2 82 AC. Nothing here
    // rejects surrogates or values above U+10FFFF, so the caller must pass real code points.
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

bool code_points(std::string_view text, std::vector<uint32_t>& points)
{
    points.clear();
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = utf8_length(text, i);
        // On failure `points` still holds the characters read so far, so a caller must check the
        // result before using them. An empty text succeeds with no points.
        if (length == 0)
            return false;
        uint32_t cp = static_cast<unsigned char>(text[i]);
        // Removes the length marker from the lead byte: the mask is 0x1F for two bytes, 0x0F for
        // three and 0x07 for four.
        if (length > 1)
            cp &= 0x7fu >> length;
        for (std::size_t k = 1; k < length; ++k)
            cp = cp << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3fu);
        points.push_back(cp);
        i += length;
    }
    return true;
}

std::string normalize(std::string_view text, bool decompose)
{
    std::vector<uint32_t> points;
    // Bytes that are not UTF-8 come back unchanged, and add_unique in encoded_forms then drops the
    // copy.
    if (!code_points(text, points))
        return std::string(text);
    std::string out;
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (decompose) {
            if (const Decomposition* d = by_composed(points[i])) {
                put_utf8(out, d->base);
                put_utf8(out, d->mark);
                continue;
            }
        } else if (i + 1 < points.size()) {
            // Joins a letter and the mark right after it, and the increment skips that mark. The
            // result is not tried again with a second mark: U+0041 U+0302 U+0301 becomes U+00C2
            // U+0301.
            if (const Decomposition* d = by_parts(points[i], points[i + 1])) {
                put_utf8(out, d->composed);
                ++i;
                continue;
            }
        }
        put_utf8(out, points[i]);
    }
    return out;
}

std::string base64(std::string_view bytes, bool url_safe)
{
    const char* alphabet = url_safe ? "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"
                                    : "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t group = 0;
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        // Missing bytes of the last group count as zero, so that the bits present stand at the
        // top.
        for (std::size_t k = 0; k < 3; ++k)
            group = group << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
        // n bytes fill n + 1 characters and padding takes the rest. The single byte 0x61 gives the
        // group 0x610000, whose first two characters are Y and Q, hence YQ==.
        for (std::size_t k = 0; k < 4; ++k)
            out += k <= n ? alphabet[group >> (18 - 6 * k) & 0x3f] : '=';
    }
    return out;
}

std::vector<std::string> base64_inside(std::string_view bytes, bool url_safe)
{
    std::vector<std::string> out;
    for (std::size_t offset = 0; offset < 3; ++offset) {
        // Inside a longer text the password may start at any of three places in a group. The zero
        // bytes stand for the unknown ones before it; their value does not matter, since the
        // characters they touch are cut off.
        const std::string padded = std::string(offset, '\0') + std::string(bytes);
        const std::string encoded = base64(padded, url_safe);
        // The characters that hold bits of the bytes before: none, two, three.
        const std::size_t from = offset == 0 ? 0 : offset + 1;
        // Those that hold bits of the bytes after are not known either.
        const std::size_t rest = padded.size() % 3;
        // Each full group settles four characters, and one or two left-over bytes settle one or
        // two more. For pass at offset 1 there are five bytes, so `to` is 4 + 2 = 6, `from` is 2,
        // and Bhc3 remains.
        const std::size_t to = padded.size() / 3 * 4 + rest;
        // The first test keeps the unsigned subtraction from wrapping. The second drops pieces too
        // short to tell a password from chance text.
        if (to > from && to - from >= BASE64_LEAST)
            add_unique(out, encoded.substr(from, to - from));
    }
    return out;
}

std::string hex(std::string_view bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        // Lower-case digits, high half first, to agree with hex_view.
        out += digits[b >> 4];
        out += digits[b & 0xf];
    }
    return out;
}

std::string utf16(std::string_view text, bool big_endian)
{
    std::vector<uint32_t> points;
    if (!code_points(text, points))
        return "";
    std::string out;
    for (uint32_t cp : points) {
        // Characters beyond 16 bits become a surrogate pair: U+1F600 leaves 0xF600 after the
        // subtraction, which gives D83D and DE00. No byte order mark is written, since the form
        // must match in the middle of a text.
        if (cp >= 0x10000) {
            put_units(out, 0xd800 + ((cp - 0x10000) >> 10), 2, big_endian);
            put_units(out, 0xdc00 + ((cp - 0x10000) & 0x3ff), 2, big_endian);
        } else {
            put_units(out, cp, 2, big_endian);
        }
    }
    return out;
}

std::string utf32(std::string_view text, bool big_endian)
{
    std::vector<uint32_t> points;
    if (!code_points(text, points))
        return "";
    std::string out;
    // Four bytes a character, with no byte order mark here either.
    for (uint32_t cp : points)
        put_units(out, cp, 4, big_endian);
    return out;
}

std::vector<std::string> html_forms(std::string_view text)
{
    std::vector<uint32_t> points;
    if (!code_points(text, points))
        return {};
    std::vector<std::string> forms;
    // First the writings in which each character is a numeric entity, plain letters included, once
    // in decimal and once in hex.
    for (bool hex_digits : {false, true}) {
        std::string every;
        for (uint32_t cp : points)
            every += entity(cp, hex_digits);
        add_unique(forms, every);
    }
    const bool apostrophes = text.find('\'') != std::string_view::npos;
    const bool quotes = text.find('"') != std::string_view::npos;
    const bool non_ascii = std::any_of(points.begin(), points.end(), [](uint32_t cp) { return cp >= 0x80; });
    for (const char* apostrophe : {"&#x27;", "&#39;", "&#039;", "&apos;"}) {
        for (const char* quote : {"&quot;", "&#34;"}) {
            // Non-ASCII characters are tried as they are, in decimal and in hex; without any, one
            // round is enough. With both quote marks and a non-ASCII character the loops make 4 x
            // 2 x 3 = 24 writings, for a plain password just one.
            for (int other = 0; other <= (non_ascii ? 2 : 0); ++other)
                add_unique(forms, html_escaped(points, apostrophe, quote, other));
            if (!quotes)
                break;
        }
        if (!apostrophes)
            break;
    }
    return forms;
}

std::vector<std::string> quoted_printable_forms(std::string_view text)
{
    std::vector<std::string> forms;
    add_unique(forms, quoted_printable(text, "", ""));
    add_unique(forms, quoted_printable(text, "=20", ""));
    // Here a space is written as an underscore, so a real underscore must be encoded as =5F to
    // stay distinct, and a question mark as =3F.
    add_unique(forms, quoted_printable(text, "_", "?_"));  // a header's encoded word
    return forms;
}

PasswordForms encoded_forms(const std::string& password)
{
    PasswordForms forms;
    // Must be settled before the loop below, as add_text_forms chooses its lists by it. Here
    // `points` serves only to test that the password is UTF-8.
    std::vector<uint32_t> points;
    // Folding is the same in a line and in a form only for UTF-8.
    forms.case_blind = character_count(password) >= CASE_BLIND_FROM && code_points(password, points);
    std::vector<std::string> texts = {password};
    // Composed, then decomposed. For a plain ASCII password both equal the first text and are
    // dropped, so the loop runs once.
    add_unique(texts, normalize(password, false));
    add_unique(texts, normalize(password, true));
    for (const std::string& text : texts) {
        add_text_forms(forms, text);
        if (text.find('\n') == std::string::npos)
            continue;
        // A line read on its own cannot contain a form with a line end, so such a password is also
        // listed for the search across lines, with LF here and with CRLF below: ab LF cd becomes
        // ab CR LF cd.
        add_unique(forms.across, text);
        std::string crlf;
        for (char c : text) {
            if (c == '\n')
                crlf += '\r';
            crlf += c;
        }
        add_unique(forms.across, crlf);
    }
    // Encoded forms can hold the byte 0x0A as well, even when the password has no line end: U+010A
    // in UTF-16 contains it. They stay in `exact` and are listed for the search across lines too.
    for (const std::string& form : forms.exact)
        if (form.find('\n') != std::string::npos)
            add_unique(forms.across, form);
    return forms;
}
