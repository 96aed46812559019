/*
 * Checks a stack of handlers kept for each signal, and a raise that ends the process by the signal
 * itself. A push saves what was installed and a pop restores it, so pops must mirror the pushes.
 * The handler state belongs to the whole process, so the tests set a known start and undo their
 * pushes.
 */
#include "common/sigchain.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace {

void first(int) {}
void second(int) {}

// With a null new action, sigaction only reports the current one and changes nothing.
SignalHandler handler_of(int sig)
{
    struct sigaction now = {};
    sigaction(sig, nullptr, &now);
    return now.sa_handler;
}

TEST(Sigchain, PopsNestedSetsInReverseOrder)
{
    const int signals[] = {SIGUSR1, SIGUSR2};
    signal(SIGUSR1, SIG_DFL);
    signal(SIGUSR2, SIG_DFL);
    ASSERT_TRUE(sigchain_push(signals, first));
    const int only_usr1[] = {SIGUSR1};
    ASSERT_TRUE(sigchain_push(only_usr1, second));
    EXPECT_EQ(handler_of(SIGUSR1), second);
    EXPECT_EQ(handler_of(SIGUSR2), first);
    sigchain_pop(only_usr1);
    EXPECT_EQ(handler_of(SIGUSR1), first);
    sigchain_pop(signals);
    EXPECT_EQ(handler_of(SIGUSR1), SIG_DFL);
    EXPECT_EQ(handler_of(SIGUSR2), SIG_DFL);
    sigchain_pop(signals);  // nothing pushed: left alone
    EXPECT_EQ(handler_of(SIGUSR1), SIG_DFL);
}

TEST(Sigchain, KeepsAnIgnoredSignalIgnoredUnlessAskedToReplaceIt)
{
    const int usr1[] = {SIGUSR1};
    signal(SIGUSR1, SIG_IGN);
    ASSERT_TRUE(sigchain_push(usr1, first));
    EXPECT_EQ(handler_of(SIGUSR1), SIG_IGN);
    // The ignored state was pushed as well, so two pops are needed to get back to it.
    ASSERT_TRUE(sigchain_push(usr1, second, IgnoredSignals::get_the_handler));
    EXPECT_EQ(handler_of(SIGUSR1), second);
    sigchain_pop(usr1);
    sigchain_pop(usr1);
    EXPECT_EQ(handler_of(SIGUSR1), SIG_IGN);
    signal(SIGUSR1, SIG_DFL);
}

TEST(Sigchain, RefusesAPushBeyondItsDepthChangingNothing)
{
    const int both[] = {SIGUSR1, SIGUSR2};
    const int usr2[] = {SIGUSR2};
    signal(SIGUSR1, SIG_DFL);
    for (std::size_t i = 0; i < SIGCHAIN_DEPTH; ++i)
        ASSERT_TRUE(sigchain_push(usr2, first));
    // Only SIGUSR2 is full. SIGUSR1 comes first in the list, so room has to be checked for all
    // signals before any handler is changed.
    EXPECT_FALSE(sigchain_push(both, second));
    EXPECT_EQ(handler_of(SIGUSR1), SIG_DFL) << "not even the signal with room left";
    const int bad[] = {0};
    EXPECT_FALSE(sigchain_push(bad, second));
    for (std::size_t i = 0; i < SIGCHAIN_DEPTH; ++i)
        sigchain_pop(usr2);
    EXPECT_EQ(handler_of(SIGUSR2), SIG_DFL);
}

TEST(RaiseDefault, EndsTheProgramAsTheSignalWouldWithoutAHandler)
{
    for (int sig : {SIGTERM, SIGINT, SIGQUIT}) {
        pid_t pid = fork();
        if (pid == 0) {
            signal(sig, first);
            raise_default(sig);
            // Reached only if raise_default returns; the parent then sees a normal exit and the
            // check fails.
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << sig << " " << status;
    }
}

} // namespace
