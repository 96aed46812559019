// The stop signals' forwarding to a stop target, and the wait of a recorded
// run that runs no target (run_unless_stopped). Each case runs in a death
// test's child process, so that this program's signal set-up stays as it is.
// The runner's own use of it (a stage as the target) is tested with
// run_command.
#include "common/stage_signals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <pthread.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "common/spawn.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

// `script` through /bin/sh in a process group of its own, its standard
// output on `out`: the target's leader.
pid_t spawn_script(const char* script, int out)
{
    SpawnSetup setup;
    setup.move_fd(out, STDOUT_FILENO).close_from(3).own_group();
    const char* argv[] = {"sh", "-c", script, nullptr};
    return setup.spawn("/bin/sh", const_cast<char* const*>(argv), environ);
}

// Reads `fd` until `text` has come (or a few seconds have passed); returns
// what came.
std::string read_until(int fd, const std::string& text)
{
    std::string got;
    const auto until = std::chrono::steady_clock::now() + 5s;
    char buffer[256];
    while (got.find(text) == std::string::npos && std::chrono::steady_clock::now() < until) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0)
            got.append(buffer, static_cast<std::size_t>(n));
        else if (n == 0)
            break;
    }
    return got;
}

// A target that says which stop signals reached it, and then waits.
// (Its shell's word on a sleep that the signal killed goes nowhere.)
const char TELLING[] = "exec 2>/dev/null; trap 'echo TERM' TERM; trap 'echo INT' INT; echo ready;"
                       "while :; do sleep 0.05; done";

// Sends the target made from TELLING a SIGTERM and then a SIGINT through
// the program, and writes on standard error what reached it (until its
// SIGINT, or a second after the SIGTERM) and the stop signal that the
// program noted; the program then ends with 0, unless a last resort ended
// it first.
void two_stop_signals_to(StopTarget target)
{
    forward_stop_signals();
    int out[2];
    if (pipe(out) != 0)
        std::_Exit(3);
    forget_stop_outside_run();
    stop_target_starting(target);
    const pid_t leader = spawn_script(TELLING, out[1]);
    stop_target_started(leader);
    close(out[1]);
    std::string heard = read_until(out[0], "ready\n");
    raise(SIGTERM);
    heard += read_until(out[0], "TERM\n");
    raise(SIGINT);
    heard += read_until(out[0], "INT\n");
    std::this_thread::sleep_for(1s);  // past a last resort's half second
    kill(-leader, SIGKILL);
    siginfo_t info;
    waitid(P_PID, static_cast<id_t>(leader), &info, WEXITED | WNOWAIT);
    stop_target_ended();
    waitpid(leader, nullptr, 0);
    std::fprintf(stderr, "%sstop %d\n", heard.c_str(), stop_signal_seen());
    std::_Exit(0);
}

TEST(StopTarget, AChildOfOursGetsEveryStopSignalAsItCameTheSecondToo)
{
    // The wizard's stage child sees to its stage itself: nothing is killed,
    // and the window waits for it.
    EXPECT_EXIT(two_stop_signals_to(StopTarget::child), testing::ExitedWithCode(0),
                "^ready\nTERM\nINT\nstop 15\n$");
}

TEST(StopTarget, AStageGetsTheFirstStopSignalAndIsKilledAtTheSecondWhichArmsTheLastResort)
{
    EXPECT_EXIT(two_stop_signals_to(StopTarget::stage), testing::KilledBySignal(SIGTERM), "");
}

TEST(StopTarget, GetsAStopSignalThatCameWhileItWasBeingStartedOnceItRuns)
{
    EXPECT_EXIT(
        {
            forward_stop_signals();
            int out[2];
            if (pipe(out) != 0)
                std::_Exit(3);
            forget_stop_outside_run();
            stop_target_starting(StopTarget::child);
            raise(SIGTERM);  // noted, not acted on: no program ends by it yet
            const pid_t leader = spawn_script("sleep 5", out[1]);
            stop_target_started(leader);
            int status = 0;
            waitpid(leader, &status, 0);
            stop_target_ended();
            std::fprintf(stderr, "killed by %d, stop %d\n", WIFSIGNALED(status) ? WTERMSIG(status) : 0,
                         stop_signal_seen());
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "^killed by 15, stop 15\n$");
}

TEST(RunUnlessStopped, ReturnsTheFirstStopSignalAtOnceLeavingTheWorkRunning)
{
    EXPECT_EXIT(
        {
            forward_stop_signals();
            begin_recorded_run();
            std::atomic<bool> finished{false};
            const auto started = std::chrono::steady_clock::now();
            const int stop = run_unless_stopped([&finished] {
                kill(getpid(), SIGINT);  // to the program, as a Ctrl-C
                std::this_thread::sleep_for(10s);
                finished = true;
            });
            const bool soon = std::chrono::steady_clock::now() - started < 5s;
            std::fprintf(stderr, "stop %d, soon %d, finished %d\n", stop, soon, finished.load());
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "^stop 2, soon 1, finished 0\n$");
}

// Whether each of the stop signals, SIGCONT and SIGALRM is blocked on the
// calling thread: "1" or "0" for each.
std::string blocked_here()
{
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    std::string flags;
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCONT, SIGALRM})
        flags += sigismember(&mask, sig) ? '1' : '0';
    return flags;
}

TEST(RunUnlessStopped, WaitsForTheWorkOnAThreadThatNoHandlerInterruptsAndKeepsTheCallersMask)
{
    EXPECT_EXIT(
        {
            forward_stop_signals();
            begin_recorded_run();
            std::string in_work;
            const int stop = run_unless_stopped([&in_work] {
                std::this_thread::sleep_for(100ms);
                in_work = blocked_here();
            });
            std::fprintf(stderr, "stop %d, work %s, caller %s, stop at the end %d\n", stop, in_work.c_str(),
                         blocked_here().c_str(), end_recorded_run());
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "^stop 0, work 111111, caller 000000, stop at the end 0\n$");
}

} // namespace
