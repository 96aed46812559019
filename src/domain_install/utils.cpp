#include "domain_install/utils.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // Linux 5.14; older kernels refuse it harmlessly
#endif

extern char** environ;

namespace {

// Moves a pipe end above the standard descriptors, so that dup2 onto 1 can
// never land on it (possible when the program runs with 0 or 1 closed).
bool lift_above_stdio(int& fd)
{
    if (fd > 2)
        return true;
    int lifted = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    close(fd);
    fd = lifted;
    return lifted >= 0;
}

// Maps the pages of [begin, end) at once instead of one fault per page: on
// large outputs the faults would cost more than the reading. Best effort.
void populate(char* begin, char* end)
{
    const uintptr_t page = 4096;
    uintptr_t from = (reinterpret_cast<uintptr_t>(begin) + page - 1) & ~(page - 1);
    uintptr_t to = reinterpret_cast<uintptr_t>(end) & ~(page - 1);
    if (to > from)
        madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
}

// Reads the pipe to its end into `out`.
//
// The bytes first go to a malloc'd buffer grown with realloc, which moves a
// large block by remapping its pages rather than copying them, and whose
// pages are mapped a slice at a time just ahead of the reading. The string is
// made once, at the end. Memory peaks near twice the output, during that
// last copy.
void read_all(int fd, std::string& out)
{
    const size_t chunk = 128 * 1024;
    const size_t slice = 8 * 1024 * 1024;
    char* buffer = nullptr;
    size_t capacity = 0, length = 0, populated = 0;
    for (;;) {
        if (capacity - length < chunk) {
            size_t wanted = std::max(2 * capacity, length + chunk);
            char* grown = static_cast<char*>(std::realloc(buffer, wanted));
            if (!grown)
                break;  // out of memory: keep what was read
            buffer = grown;
            capacity = wanted;
            populated = length;
        }
        if (length + chunk > populated) {
            populated = std::min(capacity, length + slice);
            populate(buffer + length, buffer + populated);
        }
        ssize_t n = read(fd, buffer + length, capacity - length);
        if (n > 0)
            length += static_cast<size_t>(n);
        else if (n == 0 || errno != EINTR)
            break;
    }
    out.reserve(length);
    populate(out.data(), out.data() + length);
    out.assign(buffer ? buffer : "", length);
    std::free(buffer);
}

} // namespace

CommandResult run_command(const std::string& command)
{
    CommandResult result;
    result.status = 127;
    if (command.find('\0') != std::string::npos)
        return result;

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return result;
    if (!lift_above_stdio(fds[0]) || !lift_above_stdio(fds[1])) {
        if (fds[0] >= 0) close(fds[0]);
        if (fds[1] >= 0) close(fds[1]);
        return result;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    // Descriptors opened without close-on-exec (by the toolkit, a library,
    // or whoever started us) must not reach a stage either.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
    pid_t pid = -1;
    int spawn_error = posix_spawn(&pid, "/bin/sh", &actions, nullptr,
                                  const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (spawn_error != 0) {
        close(fds[0]);
        return result;
    }

    read_all(fds[0], result.output);
    close(fds[0]);

    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0) {
        if (errno != EINTR)
            return result;
    }
    if (WIFEXITED(wstatus))
        result.status = WEXITSTATUS(wstatus);
    else if (WIFSIGNALED(wstatus))
        result.status = -WTERMSIG(wstatus);
    return result;
}
