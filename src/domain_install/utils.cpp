#include "domain_install/utils.h"

#include "domain_install/sigchain.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <new>
#include <ostream>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/syscall.h>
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
// The handlers and run_command share these atomics; they are lock-free, so
// a handler may touch them (it may run on any thread of the program, the
// toolkit's included).

namespace {

// 0 while no stage runs, STARTING while one is being spawned, and then the
// stage's process group (the id of the shell, which leads it).
const pid_t STARTING = -1;
std::atomic<pid_t> stage_group{0};
// The first stop signal that arrived while the stage ran, or 0.
std::atomic<int> stop_signal{0};
// Whether a second stop signal asked for the stage's group to be killed.
std::atomic<bool> kill_requested{false};
// Whether stop_signal reached the stage through the terminal, unseen by the
// program's own group (the terminal rule).
std::atomic<bool> stop_from_terminal{false};
// Handlers between their look at stage_group and their kill: the group id
// is not given up (its leader is not reaped) while any is.
std::atomic<int> handlers_busy{0};
// Whether the stage's group holds the terminal's foreground (given at its
// start, or by the SIGCONT of an `fg`), and whether a SIGCONT may still give
// it (until the stage's shell has ended).
std::atomic<bool> stage_has_terminal{false};
std::atomic<bool> terminal_may_move{false};
// A pipe on which a handler wakes the reader of the stage's output after a
// stop signal; -1 until forward_stop_signals made it.
std::atomic<int> wake_write{-1};
std::atomic<int> wake_read{-1};

static_assert(std::atomic<pid_t>::is_always_lock_free && std::atomic<int>::is_always_lock_free &&
                  std::atomic<bool>::is_always_lock_free,
              "the signal handlers need lock-free atomics");

// Sends `sig` to the stage's group, and SIGCONT after it: a group stopped by
// job control would otherwise keep the signal pending for ever.
// Async-signal-safe.
void pass_on(pid_t group, int sig)
{
    kill(-group, sig);
    if (sig != SIGCONT)
        kill(-group, SIGCONT);
}

void on_stop_signal(int sig)
{
    int saved_errno = errno;
    handlers_busy.fetch_add(1);
    if (stage_group.load() == 0) {
        // No stage runs: end now, by the signal's default action. It is
        // blocked until this handler returns, and then ends the program.
        handlers_busy.fetch_sub(1);
        raise_default(sig);
        errno = saved_errno;
        return;
    }
    int none = 0;
    // A second stop signal, after the first was passed on: the stage held
    // out against it, so its whole group is killed.
    const bool second = !stop_signal.compare_exchange_strong(none, sig);
    if (second)
        kill_requested.store(true);
    // Read again after recording: while STARTING, run_command passes the
    // recorded signal (or the kill) on itself once the group exists.
    pid_t group = stage_group.load();
    if (group > 0 && second)
        kill(-group, SIGKILL);
    else if (group > 0)
        pass_on(group, sig);
    int wake = wake_write.load();
    if (wake >= 0) {
        ssize_t ignored = write(wake, "", 1);  // a full pipe wakes the reader anyway
        (void)ignored;
    }
    handlers_busy.fetch_sub(1);
    errno = saved_errno;
}

void on_continue(int)
{
    int saved_errno = errno;
    handlers_busy.fetch_add(1);
    pid_t group = stage_group.load();
    if (group > 0) {
        // Brought to the foreground (fg) while the stage waits in the
        // background: the stage gets the terminal, as it would have had the
        // program started there.
        if (terminal_may_move.load() && !stage_has_terminal.load() && tcgetpgrp(STDIN_FILENO) == getpgrp() &&
            tcsetpgrp(STDIN_FILENO, group) == 0)
            stage_has_terminal.store(true);
        kill(-group, SIGCONT);
    }
    handlers_busy.fetch_sub(1);
    errno = saved_errno;
}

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

// Reads the pipe `fd` (non-blocking) to its end into a malloc'd buffer that
// is grown by doubling and handed over as it is: realloc moves a large block
// by remapping its pages, never by copying them, so the bytes are written
// once, by read. The first block is small enough to come from the heap, so a
// short output costs no mapping; a large one has its pages mapped a slice at
// a time, just ahead of the reading. Memory peaks near the output's size.
// When the pipe is empty it calls `wait`, and stops when that says so. When
// memory runs out, it stops and keeps what it has.
template <class Wait>
CommandOutput read_all(int fd, Wait&& wait)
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
        else if (n == 0)
            break;
        else if (errno == EAGAIN) {
            if (!wait())
                break;
        } else if (errno != EINTR)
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

// The child's set-up for posix_spawn: standard output onto the pipe's
// `output` end, no other descriptor above 2, a process group of its own led
// by the shell, the terminal's foreground when `foreground`, and the default
// action for SIGPIPE and SIGCHLD. ok() is false when any part of it could
// not be made; then nothing may be spawned with it, since the child would run
// the stage half set up.
class SpawnSetup {
public:
    SpawnSetup(int output, bool foreground)
    {
        actions_made_ = posix_spawn_file_actions_init(&actions) == 0;
        attr_made_ = posix_spawnattr_init(&attr) == 0;
        if (!actions_made_ || !attr_made_)
            return;
        sigset_t defaults;
        complete_ = posix_spawn_file_actions_adddup2(&actions, output, 1) == 0 &&
                    // Descriptors opened without close-on-exec (by the
                    // toolkit, a library, or whoever started us) must not
                    // reach a stage either.
                    posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0 &&
                    // Done in the child, in its new group, before exec.
                    (!foreground || posix_spawn_file_actions_addtcsetpgrp_np(&actions, STDIN_FILENO) == 0) &&
                    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF) == 0 &&
                    posix_spawnattr_setpgroup(&attr, 0) == 0 &&
                    sigemptyset(&defaults) == 0 && sigaddset(&defaults, SIGPIPE) == 0 &&
                    sigaddset(&defaults, SIGCHLD) == 0 &&
                    posix_spawnattr_setsigdefault(&attr, &defaults) == 0;
    }
    ~SpawnSetup()
    {
        if (attr_made_)
            posix_spawnattr_destroy(&attr);
        if (actions_made_)
            posix_spawn_file_actions_destroy(&actions);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    bool ok() const { return complete_; }

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;

private:
    bool actions_made_ = false, attr_made_ = false, complete_ = false;
};

// A pollable descriptor that turns readable when process `pid` ends, or -1
// where the kernel has none (before Linux 5.3).
int watch_process(pid_t pid)
{
#ifdef SYS_pidfd_open
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

// Whether the shell `pid` has ended (it is not reaped); fills `info`.
bool shell_ended(pid_t pid, siginfo_t& info)
{
    info.si_pid = 0;
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
}

// Whether a shell that ended as `info` says was killed by a terminal key's
// stop signal, and which one (0: not).
int killed_by_terminal_key(const siginfo_t& info)
{
    if (info.si_code != CLD_KILLED && info.si_code != CLD_DUMPED)
        return 0;
    return info.si_status == SIGINT || info.si_status == SIGQUIT ? info.si_status : 0;
}

// Whether any process but the (ended, unreaped) shell `leader` is still in
// its process group; one that left it (a daemon, after setsid) is not. When
// /proc cannot be read, none is assumed.
bool others_in_group(pid_t leader)
{
    DIR* proc = opendir("/proc");
    if (!proc)
        return false;
    bool found = false;
    while (dirent* entry = readdir(proc)) {
        char* end = nullptr;
        long pid = std::strtol(entry->d_name, &end, 10);
        if (*end != '\0' || pid <= 0 || pid == leader)
            continue;
        char path[64], stat[512];
        std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
        int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        ssize_t n = read(fd, stat, sizeof stat - 1);
        close(fd);
        if (n <= 0)
            continue;
        stat[n] = '\0';
        // "PID (NAME) STATE PPID PGRP ...": NAME may hold anything, ")" too.
        const char* after_name = std::strrchr(stat, ')');
        char state = 0;
        long ppid = 0, group = 0;
        if (after_name && std::sscanf(after_name + 1, " %c %ld %ld", &state, &ppid, &group) == 3 &&
            group == leader && state != 'Z') {
            found = true;
            break;
        }
    }
    closedir(proc);
    return found;
}

// Watches a running stage while its output is read: the wait between two
// reads of the empty pipe. Notes the shell's end (taking the terminal back,
// and applying the terminal rule) and says when to stop reading: once a stop
// signal has arrived and the stage has ended, its shell and every process
// still in its group, whoever holds the pipe.
class StageWatch {
public:
    StageWatch(int output, pid_t shell) : output_(output), shell_(shell), shell_fd_(watch_process(shell)) {}
    ~StageWatch()
    {
        if (shell_fd_ >= 0)
            close(shell_fd_);
    }
    StageWatch(const StageWatch&) = delete;
    StageWatch& operator=(const StageWatch&) = delete;

    // Waits until the pipe may be read again; false: stop reading.
    bool operator()()
    {
        for (;;) {
            const bool stopping = stop_signal.load() != 0;
            if (stopping && !shell_running_ && !others_in_group(shell_))
                return false;
            pollfd fds[3] = {{output_, POLLIN, 0},
                             {wake_read.load(), POLLIN, 0},
                             {shell_running_ ? shell_fd_ : -1, POLLIN, 0}};
            // The group's end, and without a descriptor for the shell's end
            // that end too, are looked for now and then, once they matter.
            const bool look = shell_running_ && shell_fd_ < 0 && (stage_has_terminal.load() || stopping);
            const bool look_at_group = stopping && !shell_running_;
            int ready = poll(fds, 3, look || look_at_group ? 50 : -1);
            if (ready < 0 && errno != EINTR) {
                // Cannot wait here: read blocking, as every writer's end will
                // end the read.
                fcntl(output_, F_SETFL, fcntl(output_, F_GETFL) & ~O_NONBLOCK);
                return true;
            }
            if (fds[1].revents & POLLIN) {
                char drained[64];
                while (read(fds[1].fd, drained, sizeof drained) > 0) {
                }
            }
            siginfo_t info;
            if (shell_running_ && (fds[2].revents != 0 || look) && shell_ended(shell_, info))
                on_shell_end(info);
            if (fds[0].revents != 0)
                return true;
        }
    }

    // The shell has ended (noticed here or by the caller): notes it once.
    void on_shell_end(const siginfo_t& info)
    {
        if (!shell_running_)
            return;
        shell_running_ = false;
        // No handler hands the terminal over any more once this is seen.
        terminal_may_move.store(false);
        while (handlers_busy.load() != 0)
            sched_yield();
        if (!stage_has_terminal.load())
            return;
        if (int key = killed_by_terminal_key(info)) {
            int none = 0;
            if (stop_signal.compare_exchange_strong(none, key))
                stop_from_terminal.store(true);
        }
        // The keys reach the program again, e.g. to stop waiting for a
        // process that the stage left behind.
        take_terminal_back();
    }

private:
    int output_;
    pid_t shell_;
    int shell_fd_;
    bool shell_running_ = true;
};

} // namespace

void forward_stop_signals()
{
    signal_default(SIGCHLD);  // and no SA_NOCLDWAIT either
    int wake[2];
    if (wake_read.load() < 0 && pipe2(wake, O_CLOEXEC | O_NONBLOCK) == 0) {
        if (lift_above_stdio(wake[0]) && lift_above_stdio(wake[1])) {
            wake_read.store(wake[0]);
            wake_write.store(wake[1]);
        } else {
            if (wake[0] >= 0) close(wake[0]);
            if (wake[1] >= 0) close(wake[1]);
        }
    }
    // A signal ignored by whoever started us stays so, for the stages too.
    sigchain_push(STOP_SIGNALS, on_stop_signal);
    const int cont[] = {SIGCONT};
    sigchain_push(cont, on_continue, IgnoredSignals::get_the_handler);
}

namespace {

// run_command but for the stop signal in its result.
CommandResult run_shell(const std::string& command)
{
    CommandResult result;
    result.status = 127;
    stop_signal.store(0);
    kill_requested.store(false);
    stop_from_terminal.store(false);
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
    // Our end only: the reader waits in poll, where a stop signal wakes it.
    fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);

    // Hand the terminal to the stage as a shell hands it to a foreground job.
    const bool foreground = tcgetpgrp(STDIN_FILENO) == getpgrp();
    SpawnSetup setup(fds[1], foreground);
    if (!setup.ok()) {
        close(fds[0]);
        close(fds[1]);
        return result;
    }

    // An ignored SIGTSTP is inherited: Ctrl-Z must not stop a stage that
    // holds the terminal (now, or after `fg`), since nothing here would give
    // it back.
    const bool on_terminal = isatty(STDIN_FILENO);
    const int tstp[] = {SIGTSTP};
    if (on_terminal)
        sigchain_push(tstp, SIG_IGN, IgnoredSignals::get_the_handler);

    stage_has_terminal.store(foreground);
    terminal_may_move.store(true);
    stage_group.store(STARTING);
    const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
    pid_t pid = -1;
    int spawn_error = posix_spawn(&pid, "/bin/sh", &setup.actions, &setup.attr,
                                  const_cast<char* const*>(argv), environ);
    if (on_terminal)
        sigchain_pop(tstp);
    close(fds[1]);
    if (spawn_error != 0) {
        terminal_may_move.store(false);
        stage_group.store(0);
        close(fds[0]);
        return result;
    }
    stage_group.store(pid);
    if (int early = stop_signal.load())  // arrived before the group was known
        pass_on(pid, early);
    if (kill_requested.load())
        kill(-pid, SIGKILL);

    {
        StageWatch watch(fds[0], pid);
        result.output = read_all(fds[0], watch);
        close(fds[0]);
        wait_unreaped(pid);
        siginfo_t info;
        if (shell_ended(pid, info))
            watch.on_shell_end(info);
    }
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
    return result;
}

} // namespace

CommandResult run_command(const std::string& command)
{
    CommandResult result = run_shell(command);
    result.stop_signal = stop_signal.load();
    return result;
}

void end_by_stop_signal(int sig)
{
    const bool whole_group = stop_from_terminal.load() && sig == stop_signal.load();
    std::fflush(nullptr);
    signal_default(sig);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    // The terminal would have sent it to our whole group: the script or
    // pipeline that started us stops too, and we with it.
    if (whole_group)
        kill(0, sig);
    raise(sig);
    _exit(128 + sig);  // not reached
}
