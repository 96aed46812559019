#pragma once

#include <string>

// One POSIX single-quoted shell word that the shell turns back into `value`
// byte for byte. A NUL byte cannot be passed and is kept as is.
//
//   abc        ->  'abc'
//   (empty)    ->  ''
//   it's       ->  'it'\''s'
//   a b;$x`y\  ->  'a b;$x`y\'
std::string shell_quote(const std::string& value);
