#pragma once

#include <cstddef>
#include <string>

// Reading a file that must be a regular one, without ever waiting on it.
// A FIFO, a device, a socket or a folder where a file is expected is named
// as NOT_REGULAR_FILE before a byte of it is read, and a file is read only
// up to a size given: neither a FIFO that nobody writes nor /dev/zero can
// hold the reader. Every file that the check, the state and the lock
// reader read themselves goes through here.

// The words that every verdict on such a file holds: "не обычный файл".
extern const char NOT_REGULAR_FILE[];

// What reading a file gave.
struct FileText {
    enum State { absent, read, unreadable };
    State state = absent;
    std::string text;    // read: the whole file
    std::string reason;  // unreadable, for people: the system's error text, NOT_REGULAR_FILE and the
                         // kind of file, or that it is bigger than was allowed
    int error = 0;       // unreadable: errno of the open or the read; 0 for no regular file or too big
};

// The most that read_regular_file reads unless told otherwise: 1 MiB.
constexpr std::size_t MOST_FILE_SIZE = std::size_t{1} << 20;

// Opens `path` for reading with O_NONBLOCK | O_NOCTTY | O_CLOEXEC, and
// `flags` (O_NOFOLLOW, say), so that the open itself never waits (a FIFO
// without a writer) nor makes a terminal ours, then requires with fstat,
// on what was opened, a regular file. Returns the descriptor, which the
// caller closes; or -1, with `file` saying why: absent (ENOENT, ENOTDIR)
// or unreadable.
int open_regular_file(const std::string& path, FileText& file, int flags = 0);

// Reads the regular file open on `fd` from its start to its end into
// `file` (read, with the text), at most `most` bytes: a longer one is
// unreadable. Its end is where reading stops, not its st_size (a file of
// /proc says 0; a file may grow meanwhile). The descriptor's offset is not
// moved; the caller keeps it.
void read_regular_fd(int fd, std::size_t most, FileText& file);

// Both: the regular file at `path`, whole, at most `most` bytes.
FileText read_regular_file(const std::string& path, std::size_t most = MOST_FILE_SIZE, int flags = 0);

// A copy of `text` in this process's memory (a memfd named `name`),
// sealed against any change, for a library that reads a file by its path:
// given copy_path() of it, it finds only this text there, whatever becomes
// of the file the text was read from. Returns the descriptor
// (close-on-exec; the caller closes it once the library is done), or -1
// with errno set.
int sealed_copy(const std::string& text, const char* name);

// The path by which the library opens the copy on `fd`: /proc/self/fd/N.
std::string copy_path(int fd);
