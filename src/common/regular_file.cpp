/*
 * Reads a regular file whole, up to a size limit, and reports the result in a FileText: the text,
 * or why there is none. Opening and checking the kind of file come first, on the descriptor
 * itself, and reading then works on that same descriptor. Separately, it puts a text into a sealed
 * memory file that can be opened by path.
 */
#include "common/regular_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

const char NOT_REGULAR_FILE[] = "не обычный файл";

namespace {

// What kind of file `mode` is, in words, for one that is not regular.
const char* kind_of(mode_t mode)
{
    if (S_ISDIR(mode))
        return "каталог";
    if (S_ISFIFO(mode))
        return "именованный канал";
    if (S_ISCHR(mode))
        return "символьное устройство";
    if (S_ISBLK(mode))
        return "блочное устройство";
    if (S_ISSOCK(mode))
        return "сокет";
    return "файл особого вида";
}

void not_regular(FileText& file, mode_t mode)
{
    file.state = FileText::unreadable;
    file.reason = std::string(NOT_REGULAR_FILE) + " (" + kind_of(mode) + ")";
    file.error = 0;
}

void failed(FileText& file, int error)
{
    file.state = FileText::unreadable;
    file.reason = std::strerror(error);
    file.error = error;
}

// `size` bytes in the largest unit that divides it.
std::string size_text(std::size_t size)
{
    // 1048576 gives 1 МиБ and 2048 gives 2 КиБ, while 1536 is no whole number of KiB and stays in
    // bytes. Zero is kept out of both tests because every unit divides it.
    constexpr std::size_t KIB = 1024;
    if (size != 0 && size % (KIB * KIB) == 0)
        return std::to_string(size / (KIB * KIB)) + " МиБ";
    if (size != 0 && size % KIB == 0)
        return std::to_string(size / KIB) + " КиБ";
    return std::to_string(size) + " байт";
}

} // namespace

int open_regular_file(const std::string& path, FileText& file, int flags)
{
    file = {};
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | flags);
    if (fd < 0) {
        // Saved at once, since the stat() below may overwrite errno.
        const int error = errno;
        struct stat st = {};
        if (error == ENOENT || error == ENOTDIR)
            return -1;  // absent
        // A socket cannot be opened at all (ENXIO): say what it is.
        if (error == ENXIO && stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
            not_regular(file, st.st_mode);
        else
            failed(file, error);
        return -1;
    }
    struct stat st = {};
    if (fstat(fd, &st) != 0) {
        // errno is taken before close(), which may change it.
        failed(file, errno);
        close(fd);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        not_regular(file, st.st_mode);
        close(fd);
        return -1;
    }
    // On success `file` is still in its cleared state, absent; read_regular_fd() is what sets it
    // to read.
    return fd;
}

void read_regular_fd(int fd, std::size_t most, FileText& file)
{
    file = {};
    std::string text;
    char buffer[65536];
    off_t at = 0;
    // One byte past `most` tells a file of exactly `most` from a longer one.
    while (text.size() <= most) {
        // With `most` 10 up to 11 bytes are asked for: a file of 10 then meets its end on the next
        // pread and is accepted, one of 11 or more leaves the loop with 11 and is refused.
        const std::size_t want = std::min(sizeof buffer, most + 1 - text.size());
        const ssize_t n = pread(fd, buffer, want, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // What was read so far is dropped with the local `text`, so a caller never gets part
            // of a file.
            failed(file, errno);
            return;
        }
        if (n == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
        at += n;
    }
    if (text.size() > most) {
        file.state = FileText::unreadable;
        file.reason = "файл больше " + size_text(most);
        return;
    }
    file.state = FileText::read;
    file.text = std::move(text);
}

FileText read_regular_file(const std::string& path, std::size_t most, int flags)
{
    FileText file;
    const int fd = open_regular_file(path, file, flags);
    if (fd < 0)
        return file;
    read_regular_fd(fd, most, file);
    close(fd);
    return file;
}

int sealed_copy(const std::string& text, const char* name)
{
    const int fd = memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0)
        return -1;
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write of 0 bytes sets no errno, so EIO stands in and the caller still finds a
            // reason.
            const int error = n < 0 ? errno : EIO;
            close(fd);
            errno = error;
            return -1;
        }
        done += static_cast<std::size_t>(n);
    }
    // The seals can only follow the writing, which F_SEAL_WRITE would forbid; F_SEAL_SEAL then
    // fixes the set of seals itself. Adding them relies on MFD_ALLOW_SEALING above.
    if (fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// The path holds only within this process and while `fd` is open. Opening it starts at offset 0,
// although sealed_copy() left its own offset at the end.
std::string copy_path(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}
