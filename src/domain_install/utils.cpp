#include "domain_install/utils.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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

// Reads the pipe to its end into `out`, directly into the string. Its
// capacity grows geometrically, but only the next chunk is ever written
// ahead, so untouched capacity stays unmapped and memory peaks near twice
// the output, during a growth copy.
void read_all(int fd, std::string& out)
{
    const size_t chunk = 128 * 1024;
    size_t length = 0;
    for (;;) {
        if (out.size() - length < chunk)
            out.resize(length + chunk);
        ssize_t n = read(fd, &out[length], out.size() - length);
        if (n > 0)
            length += static_cast<size_t>(n);
        else if (n == 0 || errno != EINTR)
            break;
    }
    out.resize(length);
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
