#include "domain_install/stage_signals.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include "domain_install/stage_state.h"

namespace stage_state {

std::atomic<pid_t> group{0};
std::atomic<int> stop_signal{0};
std::atomic<bool> stop_from_terminal{false};
std::atomic<int> handlers_busy{0};
std::atomic<bool> has_terminal{false};
std::atomic<bool> terminal_may_move{false};
std::atomic<int> wake_write{-1};
std::atomic<int> wake_read{-1};

static_assert(std::atomic<pid_t>::is_always_lock_free && std::atomic<int>::is_always_lock_free &&
                  std::atomic<bool>::is_always_lock_free,
              "the signal handlers need lock-free atomics");

void pass_on(pid_t stage_group, int sig)
{
    kill(-stage_group, sig);
    if (sig != SIGCONT)
        kill(-stage_group, SIGCONT);
}

void wait_for_handlers()
{
    while (handlers_busy.load() != 0)
        sched_yield();
}

} // namespace stage_state

namespace {

using namespace stage_state;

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
    if (group.load() == 0) {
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
    pid_t stage = group.load();
    if (stage > 0)
        pass_on(stage, sig);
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

// Moves a pipe end above the standard descriptors.
bool lift_above_stdio(int& fd)
{
    if (fd > 2)
        return true;
    int lifted = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    close(fd);
    fd = lifted;
    return lifted >= 0;
}

} // namespace

void forward_stop_signals()
{
    restore_default(SIGCHLD);  // and no SA_NOCLDWAIT either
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
    struct sigaction action = {};
    action.sa_handler = on_continue;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGCONT, &action, nullptr);
}

void end_by_stop_signal(int sig)
{
    const bool whole_group = stop_from_terminal.load() && sig == stop_signal.load();
    std::fflush(nullptr);
    restore_default(sig);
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
