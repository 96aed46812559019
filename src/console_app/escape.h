#pragma once

#include <string>

// Turns a command-line argument, read as UTF-8 whatever the locale, into
// plain ASCII. A byte that is not part of a valid UTF-8 sequence counts as
// the character U+DC00 plus its value.
//
//   a b'"$;      ->  a b'"$;        (printable ASCII is kept)
//   back\slash   ->  back\\slash
//   tab, LF, CR  ->  \t  \n  \r
//   U+0001, DEL  ->  \x01  \x7f
//   é (U+00E9)   ->  \xe9
//   Д (U+0414)   ->  \u0414
//   U+1F600      ->  \U0001f600
//   byte 0xFF    ->  \udcff
std::string escape_text(const std::string& utf8);

// The text that escape_text turned into `ascii`: escape_text's inverse for
// every text it makes. A backslash that starts no escape it makes is kept.
std::string unescape_text(const std::string& ascii);
