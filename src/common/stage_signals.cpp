#include "common/stage_signals.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "common/sigchain.h"
#include "common/spawn.h"  // pass_on, lift_above_stdio

namespace {

// What the handlers and the code around a stop target share. Every member
// is a lock-free atomic, so that a handler may touch it (it may run on any
// thread of the program, the toolkit's included).

// 0 while no target runs, STARTING while one is being spawned, and then the
// target's process group (the id of its leader).
constexpr pid_t STARTING = -1;
std::atomic<pid_t> group{0};
// Whether the target is our own stage child (StopTarget::child), from its
// stop_target_starting to its end; else a stage, or none.
std::atomic<bool> child_target{false};
// The first stop signal that arrived while the target ran (within a
// recorded run: since the run began), or 0.
std::atomic<int> stop_signal{0};
// Whether a recorded run is open (begin_recorded_run): a stop signal while
// no target runs is then noted rather than acted on at once.
std::atomic<bool> in_run{false};
// Whether a second stop signal asked for the stage's group to be killed.
std::atomic<bool> kill_requested{false};
// Whether stop_signal reached the stage through the terminal, unseen by the
// program's own group (the terminal rule).
std::atomic<bool> stop_from_terminal{false};
// Handlers between their look at `group` and their kill: the group id is
// not given up (its leader is not reaped) while any is.
std::atomic<int> handlers_busy{0};
// Whether the stage's group holds the terminal's foreground (given at its
// start, or by the SIGCONT of an `fg`), and whether a SIGCONT may still give
// it (until the stage's shell has ended).
std::atomic<bool> has_terminal{false};
std::atomic<bool> terminal_may_move{false};
// A pipe on which a handler wakes whoever polls after a stop signal; -1
// until forward_stop_signals made it.
std::atomic<int> wake_write{-1};
std::atomic<int> wake_read{-1};

static_assert(std::atomic<pid_t>::is_always_lock_free && std::atomic<int>::is_always_lock_free &&
                  std::atomic<bool>::is_always_lock_free,
              "the signal handlers need lock-free atomics");

// Waits until no handler is between its look at `group` and its kill.
void wait_for_handlers()
{
    while (handlers_busy.load() != 0)
        sched_yield();
}

// The non-blocking copies made so far: a few outputs are ever written (the
// program's standard output and error). A copy is never closed, since a
// relay may hold it; past these, an output is written as it is.
struct Copy {
    int fd = -1;
    dev_t device = 0;
    ino_t inode = 0;
    Output out;
};
Copy copies[8];
std::size_t copies_made = 0;

} // namespace

Output output_for(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return {fd, false};
    if (S_ISSOCK(st.st_mode))
        return {fd, true};
    if (!S_ISFIFO(st.st_mode) && !S_ISCHR(st.st_mode))
        return {fd, false};  // a file: a write never waits for a reader
    for (std::size_t i = 0; i < copies_made; ++i)
        if (copies[i].fd == fd && copies[i].device == st.st_dev && copies[i].inode == st.st_ino)
            return copies[i].out;
    if (copies_made == sizeof copies / sizeof copies[0])
        return {fd, false};
    // Setting O_NONBLOCK on `fd` itself would change it for every process
    // that shares its description (the shell that started us, a pipeline).
    char path[32];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    int own = open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (own < 0 || !lift_above_stdio(own))
        return {fd, false};  // no /proc, or a pipe without a reader: fd as it is
    copies[copies_made] = {fd, st.st_dev, st.st_ino, {own, false}};
    return copies[copies_made++].out;
}

ssize_t write_some(const Output& out, const void* data, std::size_t size)
{
    if (out.socket)
        return send(out.fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    return write(out.fd, data, size);
}

int stop_wake_fd()
{
    return wake_read.load();
}

void drain_stop_wake()
{
    char drained[64];
    while (read(wake_read.load(), drained, sizeof drained) > 0) {
    }
}

namespace {

std::atomic<void (*)()> stop_cleanup{nullptr};

// Runs the cleanup set by at_stop_end, once. Async-signal-safe.
void clean_up_before_stop()
{
    if (void (*cleanup)() = stop_cleanup.exchange(nullptr))
        cleanup();
}

// The last resort after a second stop signal: the program ends by the
// first, whatever holds it (see forward_stop_signals).
void on_last_resort(int)
{
    pid_t stage = group.load();
    if (stage > 0)
        kill(-stage, SIGKILL);
    const int first = stop_signal.load();
    clean_up_before_stop();
    raise_default(first != 0 ? first : SIGTERM);
}

void arm_last_resort()
{
    struct sigaction action = {};
    action.sa_handler = on_last_resort;
    sigemptyset(&action.sa_mask);
    sigaction(SIGALRM, &action, nullptr);
    const itimerval half_a_second = {{0, 0}, {0, 500 * 1000}};
    setitimer(ITIMER_REAL, &half_a_second, nullptr);
}

void on_stop_signal(int sig)
{
    int saved_errno = errno;
    handlers_busy.fetch_add(1);
    if (group.load() == 0 && !in_run.load()) {
        // No stage runs and no run is open: end now, by the signal's
        // default action. It is blocked until this handler returns, and
        // then ends the program.
        handlers_busy.fetch_sub(1);
        clean_up_before_stop();
        raise_default(sig);
        errno = saved_errno;
        return;
    }
    int none = 0;
    // A second stop signal, after the first was passed on: the stage held
    // out against it, so its whole group is killed; and nothing may hold
    // the program for long now. A child of ours sees to that itself (the
    // look at `group` above came after its maker set child_target).
    const bool kill_stage = !stop_signal.compare_exchange_strong(none, sig) && !child_target.load();
    if (kill_stage) {
        kill_requested.store(true);
        arm_last_resort();
    }
    // Read again after recording: while STARTING, stop_target_started passes
    // the recorded signal (or the kill) on once the group exists.
    const pid_t target = group.load();
    if (target > 0 && kill_stage)
        kill(-target, SIGKILL);
    else if (target > 0)
        pass_on(target, sig);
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
    pid_t stage = group.load();
    if (child_target.load())
        stage = 0;
    if (stage > 0) {
        // Brought to the foreground (fg) while the stage waits in the
        // background: the stage gets the terminal, as it would have had the
        // program started there.
        if (terminal_may_move.load() && !has_terminal.load() && tcgetpgrp(STDIN_FILENO) == getpgrp() &&
            tcsetpgrp(STDIN_FILENO, stage) == 0)
            has_terminal.store(true);
        kill(-stage, SIGCONT);
    }
    handlers_busy.fetch_sub(1);
    errno = saved_errno;
}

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

void at_stop_end(void (*cleanup)())
{
    stop_cleanup.store(cleanup);
}

void end_by_stop_signal(int sig)
{
    const bool whole_group = stop_from_terminal.load() && sig == stop_signal.load();
    clean_up_before_stop();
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

void begin_recorded_run()
{
    stop_signal.store(0);
    kill_requested.store(false);
    stop_from_terminal.store(false);
    in_run.store(true);
}

int end_recorded_run()
{
    in_run.store(false);
    return stop_signal.load();
}

int stop_signal_seen()
{
    return stop_signal.load();
}

void forget_stop_outside_run()
{
    if (in_run.load())
        return;
    stop_signal.store(0);
    kill_requested.store(false);
    stop_from_terminal.store(false);
}

void stop_target_starting(StopTarget target, bool foreground)
{
    const bool stage = target == StopTarget::stage;
    child_target.store(!stage);
    has_terminal.store(stage && foreground);
    terminal_may_move.store(stage);
    group.store(STARTING);
}

void stop_target_started(pid_t leader)
{
    if (leader < 0) {
        terminal_may_move.store(false);
        group.store(0);
        child_target.store(false);
        return;
    }
    group.store(leader);
    if (int early = stop_signal.load())  // arrived before the group was known
        pass_on(leader, early);
    if (kill_requested.load())
        kill(-leader, SIGKILL);
}

void stop_target_ended()
{
    group.store(0);
    wait_for_handlers();  // a handler on another thread, still at its kill
    child_target.store(false);
}

bool stage_has_terminal()
{
    return has_terminal.load();
}

void stage_shell_ended()
{
    terminal_may_move.store(false);
    wait_for_handlers();
}

void stop_by_terminal_key(int key)
{
    int none = 0;
    if (stop_signal.compare_exchange_strong(none, key))
        stop_from_terminal.store(true);
}

int run_unless_stopped(const std::function<void()>& work)
{
    int done[2];
    if (pipe2(done, O_CLOEXEC) != 0) {
        work();
        return stop_signal.load();
    }
    // Blocked here while the thread starts, which inherits the mask: a
    // handler then runs on this thread (or another of the program's), and
    // wakes the poll below.
    sigset_t held, old;
    sigemptyset(&held);
    for (int sig : STOP_SIGNALS)
        sigaddset(&held, sig);
    sigaddset(&held, SIGCONT);
    sigaddset(&held, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &held, &old);
    std::thread worker;
    try {
        worker = std::thread([work, end = done[1]] {
            work();
            char byte = 0;
            ssize_t ignored = write(end, &byte, 1);
            (void)ignored;
        });
    } catch (const std::system_error&) {
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        close(done[0]);
        close(done[1]);
        work();
        return stop_signal.load();
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    for (;;) {
        if (stop_signal.load() != 0) {
            worker.detach();  // ends with the program; its pipe stays open for it
            return stop_signal.load();
        }
        pollfd fds[2] = {{wake_read.load(), POLLIN, 0}, {done[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 && errno != EINTR)
            break;  // cannot wait for a signal: wait for the work
        if (fds[0].revents & POLLIN)
            drain_stop_wake();
        if (fds[1].revents != 0)
            break;
    }
    worker.join();
    close(done[0]);
    close(done[1]);
    return stop_signal.load();
}

namespace {

// Waits until `out` has room or a stop signal wakes the program (the
// handler sets stop_signal before it writes to the wake-up pipe). False
// when the wait itself failed.
bool wait_for_room(const Output& out)
{
    pollfd fds[2] = {{out.fd, POLLOUT, 0}, {wake_read.load(), POLLIN, 0}};
    const int ready = poll(fds, 2, -1);
    if (ready < 0 && errno != EINTR)
        return false;
    if (ready > 0 && (fds[1].revents & POLLIN))
        drain_stop_wake();
    return true;
}

} // namespace

WriteEnd write_unless_stopped(int fd, const void* data, std::size_t size)
{
    const char* bytes = static_cast<const char*>(data);
    std::size_t done = 0;
    Output out = output_for(fd);
    while (done < size) {
        if (stop_signal.load() != 0)
            return WriteEnd::stopped;
        ssize_t n = write_some(out, bytes + done, size - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!wait_for_room(out))
                return WriteEnd::failed;
            continue;
        }
        if (n == 0)
            errno = 0;
        return WriteEnd::failed;
    }
    return WriteEnd::written;
}
