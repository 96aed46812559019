// The one posix_spawn set-up, the lift of a descriptor above 0-2, and the
// pass-on of a signal to a child's group.
#include "common/spawn.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// Everything `fd` gives until its end.
std::string read_to_end(int fd)
{
    std::string out;
    char buffer[256];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

// Runs `script` under a set-up made of its standard output onto a pipe and
// then `steps`, and gives what it printed; "<not spawned>" when the set-up
// refused.
std::string output_of(const std::function<void(SpawnSetup&)>& steps, const char* script)
{
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return "<no pipe>";
    SpawnSetup setup;
    setup.move_fd(out[1], STDOUT_FILENO);
    steps(setup);
    const char* argv[] = {"sh", "-c", script, nullptr};
    const pid_t pid = setup.spawn("/bin/sh", const_cast<char* const*>(argv), environ);
    close(out[1]);
    if (pid < 0) {
        close(out[0]);
        return "<not spawned>";
    }
    std::string said = read_to_end(out[0]);
    close(out[0]);
    waitpid(pid, nullptr, 0);
    return said;
}

TEST(SpawnSetup, PlacesDescriptorsClosesTheRestAndGivesTheChildItsOwnGroupOrSession)
{
    const int stray = open("/dev/null", O_RDONLY);  // no close-on-exec: a leak closed_from stops
    ASSERT_GT(stray, 2);
    const std::string probe = "[ -e /proc/self/fd/" + std::to_string(stray) + " ] && echo open || echo closed";

    const auto nothing = [](SpawnSetup&) {};
    EXPECT_EQ(output_of(nothing, probe.c_str()), "open\n") << "without close_from the stray reaches the child";
    EXPECT_EQ(output_of([](SpawnSetup& s) { s.close_from(3); }, probe.c_str()), "closed\n");

    // Field 5 of /proc/PID/stat is the process group, field 6 the session.
    const char* group = "set -- $(cat /proc/$$/stat); [ \"$5\" = $$ ] && echo leads || echo joined";
    const char* session = "set -- $(cat /proc/$$/stat); [ \"$6\" = $$ ] && echo leads || echo joined";
    EXPECT_EQ(output_of(nothing, group), "joined\n");
    EXPECT_EQ(output_of([](SpawnSetup& s) { s.own_group(); }, group), "leads\n");
    EXPECT_EQ(output_of([](SpawnSetup& s) { s.own_session(); }, session), "leads\n");
    close(stray);
}

TEST(SpawnSetup, ResetsTheSignalsItIsToldToAndRefusesWhenAStepFails)
{
    // An ignored SIGPIPE is inherited unless the set-up gives it back.
    struct sigaction ignore = {}, old = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &old);
    const char* script = "grep -q '^SigIgn:.*' /proc/self/status && "
                         "printf '%d\\n' $(( 0x$(sed -n 's/^SigIgn:[[:space:]]*//p' /proc/self/status) >> 12 & 1 ))";
    EXPECT_EQ(output_of([](SpawnSetup&) {}, script), "1\n") << "SIGPIPE (13) still ignored";
    EXPECT_EQ(output_of([](SpawnSetup& s) { s.default_action({SIGPIPE}); }, script), "0\n");
    sigaction(SIGPIPE, &old, nullptr);

    SpawnSetup broken;
    broken.move_fd(-1, 5);
    EXPECT_FALSE(broken.ok());
    EXPECT_EQ(output_of([](SpawnSetup& s) { s.move_fd(-1, 5); }, "echo ran"), "<not spawned>");
}

TEST(LiftAboveStdio, MovesAStandardNumberAwayAndLeavesAHigherOneAlone)
{
    int high = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GT(high, 2);
    const int before = high;
    EXPECT_TRUE(lift_above_stdio(high));
    EXPECT_EQ(high, before);

    // A descriptor that landed on 0, as one does when the program starts with
    // its standard input closed.
    const int saved = dup(STDIN_FILENO);
    close(STDIN_FILENO);
    int low = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(low, 0);
    EXPECT_TRUE(lift_above_stdio(low));
    EXPECT_GT(low, 2);
    EXPECT_EQ(fcntl(STDIN_FILENO, F_GETFD), -1) << "the old number is closed";
    EXPECT_NE(fcntl(low, F_GETFD) & FD_CLOEXEC, 0);
    dup2(saved, STDIN_FILENO);
    close(saved);
    close(low);
    close(high);

    const int copy = copy_above(STDOUT_FILENO, 10);
    EXPECT_GE(copy, 10);
    EXPECT_NE(fcntl(STDOUT_FILENO, F_GETFD), -1) << "a copy leaves the original open";
    close(copy);
}

TEST(PassOn, ReachesEveryProcessOfTheGroupEvenWhenItIsStopped)
{
    SpawnSetup setup;
    setup.own_group().close_from(3).default_action({SIGTERM});
    const char* argv[] = {"sh", "-c", "sleep 30 & sleep 30; wait", nullptr};
    const pid_t leader = setup.spawn("/bin/sh", const_cast<char* const*>(argv), environ);
    ASSERT_GT(leader, 0);
    kill(-leader, SIGSTOP);  // stopped by job control: a TERM alone would stay pending
    pass_on(leader, SIGTERM);
    // Bounded: a signal left pending on a stopped group would hang here.
    int status = 0;
    pid_t ended = 0;
    for (int tries = 0; tries < 500 && ended == 0; ++tries) {
        ended = waitpid(leader, &status, WNOHANG);
        if (ended == 0)
            usleep(10 * 1000);
    }
    kill(-leader, SIGKILL);  // whatever is left of the group
    if (ended == 0)
        waitpid(leader, &status, 0);
    EXPECT_EQ(ended, leader) << "the stopped group never got the signal";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
}

} // namespace
