#include "domain_install/utils.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <ostream>
#include <pthread.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // Linux 5.14; older kernels refuse it harmlessly
#endif

extern char** environ;

// --- CommandOutput ------------------------------------------------------------

CommandOutput::CommandOutput(std::string_view text)
{
    if (text.empty())
        return;
    bytes_ = static_cast<char*>(std::malloc(text.size() + 1));
    if (!bytes_)
        throw std::bad_alloc();
    std::memcpy(bytes_, text.data(), text.size());
    bytes_[text.size()] = '\0';
    size_ = text.size();
}

CommandOutput::~CommandOutput()
{
    std::free(bytes_);
}

CommandOutput CommandOutput::adopt(char* bytes, std::size_t size) noexcept
{
    CommandOutput output;
    output.bytes_ = bytes;
    output.size_ = size;
    return output;
}

std::ostream& operator<<(std::ostream& out, const CommandOutput& output)
{
    return out.write(output.data(), static_cast<std::streamsize>(output.size()));
}

// --- Stop signals --------------------------------------------------------------
//
// The handler and run_command share three atomics; they are lock-free, so
// the handler may touch them (it may run on any thread of the program, the
// toolkit's included).

namespace {

const int STOP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

// 0 while no stage runs, STARTING while one is being spawned, and then the
// stage's process group (the id of the shell, which leads it).
const pid_t STARTING = -1;
std::atomic<pid_t> stage_group{0};
// The first stop signal that arrived while the stage ran, or 0.
std::atomic<int> stop_signal{0};
// Handlers between their look at stage_group and their kill: the group id
// is not given up (its leader is not reaped) while any is.
std::atomic<int> handlers_busy{0};

static_assert(std::atomic<pid_t>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "the signal handler needs lock-free atomics");

// Gives `sig` its default action back, so that raising it ends the program
// as that signal would have without our handler. Async-signal-safe.
void restore_default(int sig)
{
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    sigaction(sig, &fallback, nullptr);
}

void on_stop_signal(int sig)
{
    int saved_errno = errno;
    handlers_busy.fetch_add(1);
    if (stage_group.load() == 0) {
        // No stage runs: end now, by the signal's default action. It is
        // blocked until this handler returns, and then ends the program.
        handlers_busy.fetch_sub(1);
        restore_default(sig);
        raise(sig);
        errno = saved_errno;
        return;
    }
    int none = 0;
    stop_signal.compare_exchange_strong(none, sig);
    // Read again after recording: while STARTING, run_command passes the
    // recorded signal on itself once the group exists.
    pid_t group = stage_group.load();
    if (group > 0)
        kill(-group, sig);
    handlers_busy.fetch_sub(1);
    errno = saved_errno;
}

} // namespace

[[noreturn]] void end_by_stop_signal(int sig)
{
    std::fflush(nullptr);
    restore_default(sig);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    _exit(128 + sig);  // not reached
}

int pending_stop_signal()
{
    return stop_signal.load();
}

namespace {

// --- The run -----------------------------------------------------------------------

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

// Maps the pages of [begin, end) in one call instead of one fault per page:
// on this kind of machine the faults cost more than the reading. Best effort.
void populate(char* begin, char* end)
{
    const uintptr_t page = 4096;
    uintptr_t from = (reinterpret_cast<uintptr_t>(begin) + page - 1) & ~(page - 1);
    uintptr_t to = reinterpret_cast<uintptr_t>(end) & ~(page - 1);
    if (to > from)
        madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
}

// Reads the pipe to its end into a malloc'd buffer that is grown by doubling
// and handed over as it is: realloc moves a large block by remapping its
// pages, never by copying them, so the bytes are written once, by read. The
// first block is small enough to come from the heap, so a short output costs
// no mapping; a large one has its pages mapped a slice at a time, just ahead
// of the reading. Memory peaks near the output's size. When memory runs out,
// it stops and keeps what it has.
CommandOutput read_all(int fd)
{
    const size_t first = 64 * 1024;
    const size_t least_read = 4096;
    const size_t slice = 8 << 20;
    char* buffer = nullptr;
    size_t capacity = 0, length = 0;  // capacity keeps one byte for the final NUL
    size_t populated = 0;             // mapped ahead up to here
    for (;;) {
        if (capacity - length < least_read + 1) {
            size_t wanted = capacity ? 2 * capacity : first;
            char* grown = static_cast<char*>(std::realloc(buffer, wanted));
            if (!grown)
                break;
            buffer = grown;
            capacity = wanted;
            populated = length;  // the block may have moved
        }
        if (capacity >= slice && length + slice / 2 > populated) {
            size_t ahead = std::min(capacity, length + slice);
            populate(buffer + populated, buffer + ahead);
            populated = ahead;
        }
        ssize_t n = read(fd, buffer + length, capacity - 1 - length);
        if (n > 0)
            length += static_cast<size_t>(n);
        else if (n == 0 || errno != EINTR)
            break;
    }
    if (length == 0) {
        std::free(buffer);
        return CommandOutput();
    }
    if (char* fitted = static_cast<char*>(std::realloc(buffer, length + 1)))
        buffer = fitted;  // shrinking moves nothing
    buffer[length] = '\0';
    return CommandOutput::adopt(buffer, length);
}

// Waits for the child to end without reaping it: until it is reaped, its id,
// and so its process group's, cannot be given to another process.
void wait_unreaped(pid_t pid)
{
    siginfo_t info;
    while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
}

// Makes the program's group the terminal's foreground again. From a
// background group that would raise SIGTTOU, so it is blocked meanwhile.
void take_terminal_back()
{
    sigset_t ttou, old;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    pthread_sigmask(SIG_BLOCK, &ttou, &old);
    tcsetpgrp(STDIN_FILENO, getpgrp());
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

} // namespace

void forward_stop_signals()
{
    for (int sig : STOP_SIGNALS) {
        struct sigaction old = {};
        sigaction(sig, nullptr, &old);
        if (old.sa_handler == SIG_IGN)
            continue;  // ignored by whoever started us: stays so, for the stages too
        struct sigaction action = {};
        action.sa_handler = on_stop_signal;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        sigaction(sig, &action, nullptr);
    }
}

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
    // A larger pipe means fewer wake-ups on a large output. Best effort.
    fcntl(fds[0], F_SETPIPE_SZ, 1 << 20);

    // Hand the terminal to the stage as a shell hands it to a foreground job.
    const bool foreground = tcgetpgrp(STDIN_FILENO) == getpgrp();

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    // Descriptors opened without close-on-exec (by the toolkit, a library,
    // or whoever started us) must not reach a stage either.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (foreground)  // done in the child, in its new group, before exec
        posix_spawn_file_actions_addtcsetpgrp_np(&actions, STDIN_FILENO);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attr, 0);  // a group of its own, led by the shell
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);  // the program ignores it; a stage must not
    posix_spawnattr_setsigdefault(&attr, &defaults);

    // An ignored SIGTSTP is inherited: Ctrl-Z must not stop a stage that
    // holds the terminal, since nothing here would give it back.
    struct sigaction ignore = {}, old_tstp = {};
    ignore.sa_handler = SIG_IGN;
    if (foreground)
        sigaction(SIGTSTP, &ignore, &old_tstp);

    stop_signal.store(0);
    stage_group.store(STARTING);
    const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
    pid_t pid = -1;
    int spawn_error = posix_spawn(&pid, "/bin/sh", &actions, &attr,
                                  const_cast<char* const*>(argv), environ);
    if (foreground)
        sigaction(SIGTSTP, &old_tstp, nullptr);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (spawn_error != 0) {
        stage_group.store(0);
        close(fds[0]);
        result.stop_signal = stop_signal.load();
        return result;
    }
    stage_group.store(pid);
    if (int early = stop_signal.load())  // arrived before the group was known
        kill(-pid, early);

    result.output = read_all(fds[0]);
    close(fds[0]);

    wait_unreaped(pid);
    if (foreground)
        take_terminal_back();
    stage_group.store(0);
    while (handlers_busy.load() != 0)  // a handler on another thread, still at its kill
        sched_yield();

    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0) {
        if (errno != EINTR)
            return result;
    }
    if (WIFEXITED(wstatus))
        result.status = WEXITSTATUS(wstatus);
    else if (WIFSIGNALED(wstatus))
        result.status = -WTERMSIG(wstatus);

    // Ctrl-C reached the stage instead of the program (the shell, which is
    // in the group too, dies of it): treat it as sent to the program, as a
    // shell does when its foreground job dies of SIGINT.
    if (foreground && result.status == -SIGINT) {
        int none = 0;
        stop_signal.compare_exchange_strong(none, SIGINT);
    }
    result.stop_signal = stop_signal.load();
    return result;
}

CommandResult run_stage(const std::string& command)
{
    CommandResult result = run_command(command);
    if (result.stop_signal != 0)
        end_by_stop_signal(result.stop_signal);
    return result;
}
