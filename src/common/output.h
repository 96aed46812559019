#pragma once

#include <cstddef>
#include <iosfwd>

// Writing what the program says.

// Writes the `size` bytes at `data` to `fd`, all of them, retrying a write
// that a signal interrupted or that wrote only part. Returns true when all
// were written; false at the first write that fails, with errno set (0 when
// a write wrote nothing without an error). Async-signal-safe.
bool write_all(int fd, const void* data, std::size_t size);

// The program's name as its own messages begin with it: "korvana-join: ".
inline constexpr char ERROR_PREFIX[] = "korvana-join: ";

// Begins one of the program's own messages on `out` (standard error by
// default) with ERROR_PREFIX, and returns `out` for the rest of the line:
//     complain() << MESSAGE << std::endl;
std::ostream& complain();
std::ostream& complain(std::ostream& out);
