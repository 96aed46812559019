/*
 * Writes bytes to a descriptor in full, and begins the program's messages with their shared
 * prefix.
 */
#include "common/output.h"

#include <cerrno>
#include <iostream>
#include <unistd.h>

bool write_all(int fd, const void* data, std::size_t size)
{
    const char* bytes = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, bytes + done, size - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // A write returning 0 sets no errno, so a stale value is cleared lest the caller take it
        // for the cause.
        if (n == 0)
            errno = 0;
        return false;
    }
    return true;
}

std::ostream& complain(std::ostream& out)
{
    return out << ERROR_PREFIX;
}

std::ostream& complain()
{
    return complain(std::cerr);
}
