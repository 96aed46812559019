#include "domain_install/utils.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

TEST(RunCommand, ReturnsTheStatusAndTheOutputOfTheShell)
{
    struct Case {
        const char* command;
        std::string output;
        int status;
    } cases[] = {
        {"", "", 0},                              // the empty line does nothing
        {"true", "", 0},                          // no output is empty text
        {"printf 'a\\nb'", "a\nb", 0},            // no line end is added or cut
        {"echo out; exit 3", "out\n", 3},
        {"exit 255", "", 255},
        {"no-such-command-korvana", "", 127},     // the shell's own failure
        {"if then", "", 2},                       // a syntax error
        {"printf '\\377\\376\\000x'", std::string("\xff\xfe\0x", 4), 0},  // not UTF-8, with a NUL
        {"kill -TERM $$", "", -SIGTERM},          // the shell itself was killed
        {"kill -KILL $$", "", -SIGKILL},
        {"sh -c 'kill -KILL $$'; exit $?", "", 128 + SIGKILL},  // only the command was killed
    };
    for (const Case& c : cases) {
        CommandResult r = run_command(c.command);
        EXPECT_EQ(r.output, c.output) << c.command;
        EXPECT_EQ(r.status, c.status) << c.command;
    }
}

TEST(RunCommand, LetsStandardErrorPassThroughUncaptured)
{
    testing::internal::CaptureStderr();
    CommandResult r = run_command("echo to-stderr >&2; echo to-stdout");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.output, "to-stdout\n");
    EXPECT_EQ(err, "to-stderr\n");
}

TEST(RunCommand, GivesTheChildOurStandardInput)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], "from-stdin\n", 11), 11);
    close(fds[1]);
    int saved = dup(0);
    dup2(fds[0], 0);
    close(fds[0]);
    CommandResult r = run_command("read line; echo \"got $line\"");
    dup2(saved, 0);
    close(saved);
    EXPECT_EQ(r.output, "got from-stdin\n");
}

TEST(RunCommand, CapturesALargeOutputWhole)
{
    CommandResult r = run_command("head -c 50000000 /dev/zero | tr '\\0' x; printf end");
    ASSERT_EQ(r.status, 0);
    ASSERT_EQ(r.output.size(), 50000003u);
    EXPECT_EQ(r.output.find_first_not_of('x'), 50000000u);
    EXPECT_EQ(r.output.substr(50000000), "end");
}

TEST(RunCommand, WaitsForABackgroundProcessHoldingTheOutputOpen)
{
    auto start = std::chrono::steady_clock::now();
    CommandResult r = run_command("(sleep 1; echo late) & echo early");
    auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.output, "early\nlate\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_GE(elapsed, std::chrono::milliseconds(900));
}

// The descriptors that the shell was given, listed by a child of it so that
// the listing's own descriptor is not among them.
std::string descriptors_seen()
{
    return run_command("ls /proc/$$/fd").output;
}

TEST(RunCommand, PassesOnlyTheThreeStandardDescriptors)
{
    // Descriptors of our own, with and without close-on-exec, as the toolkit
    // or a library might leave them.
    int plain = open("/dev/null", O_RDONLY);
    int cloexec = open("/dev/null", O_RDONLY | O_CLOEXEC);
    int high = fcntl(plain, F_DUPFD, 100);
    ASSERT_GE(plain, 3);
    ASSERT_GE(high, 100);
    EXPECT_EQ(descriptors_seen(), "0\n1\n2\n");
    close(plain);
    close(cloexec);
    close(high);
}

TEST(RunCommand, WorksWithStandardInputAndOutputClosed)
{
    // The pipe must never land on 0 or 1 itself.
    int saved_in = dup(0), saved_out = dup(1);
    close(0);
    close(1);
    CommandResult r = run_command("echo captured");
    dup2(saved_in, 0);
    dup2(saved_out, 1);
    close(saved_in);
    close(saved_out);
    EXPECT_EQ(r.output, "captured\n");
    EXPECT_EQ(r.status, 0);
}

TEST(RunCommand, RefusesALineWithANulInsteadOfRunningPartOfIt)
{
    CommandResult r = run_command(std::string("echo ran\0; echo rest", 20));
    EXPECT_EQ(r.output, "");
    EXPECT_NE(r.status, 0);
}

TEST(RunCommand, RetriesAReadInterruptedByASignal)
{
    struct sigaction action = {}, old = {};
    action.sa_handler = [](int) {};
    sigaction(SIGALRM, &action, &old);  // no SA_RESTART: read and wait see EINTR
    timer_t timer;
    struct sigevent event = {};
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = SIGALRM;
    ASSERT_EQ(timer_create(CLOCK_MONOTONIC, &event, &timer), 0);
    struct itimerspec every = {{0, 5000000}, {0, 5000000}};
    timer_settime(timer, 0, &every, nullptr);
    CommandResult r = run_command("echo a; sleep 0.3; echo b");
    timer_delete(timer);
    sigaction(SIGALRM, &old, nullptr);
    EXPECT_EQ(r.output, "a\nb\n");
    EXPECT_EQ(r.status, 0);
}

} // namespace
