#include "domain_install/stage_signals.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include "domain_install/sigchain.h"
#include "domain_install/stage_state.h"

namespace stage_state {

std::atomic<pid_t> group{0};
std::atomic<int> stop_signal{0};
std::atomic<bool> kill_requested{false};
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

bool lift_above_stdio(int& fd)
{
    if (fd > 2)
        return true;
    int lifted = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    close(fd);
    fd = lifted;
    return lifted >= 0;
}

} // namespace stage_state

namespace {

using namespace stage_state;

void on_stop_signal(int sig)
{
    int saved_errno = errno;
    handlers_busy.fetch_add(1);
    if (group.load() == 0) {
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
    pid_t stage = group.load();
    if (stage > 0 && second)
        kill(-stage, SIGKILL);
    else if (stage > 0)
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
