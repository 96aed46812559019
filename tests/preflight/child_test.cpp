// The bounded children of --state: what they answer, and that a child
// killed at its bound, or by a stop signal sent to the program, takes
// whatever it started with it.
#include "preflight/child.h"
#include "scratch_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Whether process `pid` has ended (gone, or a zombie nobody reaped yet)
// within `within`.
bool ended_within(pid_t pid, std::chrono::seconds within)
{
    // The deadline is checked only after a look at the process, so a `within` of zero still looks
    // once; the clean-up at the end of the tests uses it that way.
    const auto end = steady_clock::now() + within;
    for (;;) {
        // Opened anew on each round, because a stream already read would not show a later state.
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        // No line to read means /proc has no such process any more: it has ended and been reaped.
        if (!std::getline(stat, line))
            return true;
        // The command name stands in parentheses and may itself hold spaces or ')', so the state
        // is found from the last ')'. In "123 (sleep) Z 1" that is index 10, and the letter two
        // further on, at 12, is Z, a zombie.
        const std::size_t close = line.rfind(')');
        if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z')
            return true;
        if (steady_clock::now() >= end)
            return false;
        // With no descriptors to watch, poll() is just a sleep of 20 ms between looks.
        poll(nullptr, 0, 20);
    }
}

// A scratch folder, where a child writes the pid of what it started.
class BoundedChild : public ::testing::Test {
protected:
    void SetUp() override
    {
        // With an empty folder, pid_file() would be "/pid" in the root directory. A fatal failure
        // in SetUp() keeps the test body from running.
        ASSERT_FALSE(folder_.empty());
    }

    std::string pid_file() const { return folder_ + "/pid"; }

    // The pid in pid_file(), waited for up to 10 s; 0 when none came.
    pid_t written_pid() const
    {
        const auto end = steady_clock::now() + std::chrono::seconds(10);
        while (steady_clock::now() < end) {
            std::ifstream in(pid_file());
            long pid = 0;
            // The file may be missing, or already created by the shell's redirection but still
            // empty. Either way the extraction fails and the next round tries again.
            if (in >> pid && pid > 0)
                return static_cast<pid_t>(pid);
            poll(nullptr, 0, 20);
        }
        return 0;
    }

    // Members are initialised in the order they are declared, so scratch_ has to stay above
    // folder_, which is taken from it.
    ScratchFolder scratch_{"child"};
    const std::string folder_ = scratch_.path();
};

TEST(ChildOutput, IsWhatTheChildWroteOnceItEndedAndNothingWhenItDoesNotEndInTime)
{
    // An `output` of nullopt means no answer, which is not the same as an empty one. The first
    // child exits with 1 and its output still counts, with no error. The third closes its output
    // while it lives on, so the end of the output alone must not pass for the end of the child.
    struct Case {
        const char* what;
        std::vector<std::string> argv;
        std::optional<std::string> output;
        const char* error;
    } cases[] = {
        {"a child that answers", {"sh", "-c", "printf 'enabled\\ndisabled\\n'; exit 1"}, "enabled\ndisabled\n", ""},
        {"a child that never ends", {"sh", "-c", "echo enabled; exec sleep 60"}, std::nullopt, "sh не ответил за 1 с"},
        {"a child that closes its output and lives on", {"sh", "-c", "echo enabled; exec >&-; exec sleep 60"},
         std::nullopt, "sh не ответил за 1 с"},
        {"a program that is not there", {"korvana-no-such-program"}, std::nullopt,
         "не удалось запустить korvana-no-such-program"},
    };
    for (const Case& c : cases) {
        std::string error;
        const auto start = steady_clock::now();
        std::optional<std::string> output = child_output(c.argv, milliseconds(1000), error);
        // The 10 s leave a slow machine room above the limit of 1 s, yet stay well below the 60 s
        // of sleep, so waiting for the child to end by itself would fail here.
        EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(10)) << c.what;
        EXPECT_EQ(output, c.output) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
    }
}

TEST_F(BoundedChild, AChildKilledAtItsBoundTakesWhatItStartedWithIt)
{
    // As a systemctl that hangs after starting a helper of its own.
    std::string error;
    std::optional<std::string> output =
        child_output({"sh", "-c", "sleep 60 & echo $! > " + pid_file() + "; exec sleep 60"}, milliseconds(1000), error);
    EXPECT_EQ(output, std::nullopt);
    EXPECT_EQ(error, "sh не ответил за 1 с");
    const pid_t started = written_pid();
    ASSERT_GT(started, 0);
    EXPECT_TRUE(ended_within(started, std::chrono::seconds(5)));
    // Clean-up for when the expectation above failed: the signal goes out only if one more look
    // finds the process still running, so no sleep outlives the test.
    if (!ended_within(started, std::chrono::seconds(0)))
        kill(started, SIGKILL);
}

TEST_F(BoundedChild, AStopSignalSentToTheProgramEndsItsChildTooThoughTheChildHasAGroupOfItsOwn)
{
    // The program is a child of the test, so that the signal ends it and not the test.
    const pid_t program = fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
        std::string error;
        // The limit of 30 s is longer than the 10 s that written_pid() waits, so the child's own
        // bound cannot run out before the signal is sent.
        child_output({"sh", "-c", "sleep 60 & echo $! > " + pid_file() + "; exec sleep 60"}, milliseconds(30000),
                     error);
        // _exit() keeps the forked copy from going on with the rest of the test or running the
        // test process's exit handlers.
        _exit(0);
    }
    // Once the pid is there, the program is inside child_output() with its child running, so the
    // signal meets the state under test.
    const pid_t started = written_pid();
    ASSERT_GT(started, 0);
    kill(program, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(program, &status, 0), program);
    // The program has to die of the signal itself; a handler that cleaned up and then exited
    // normally would fail here.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_TRUE(ended_within(started, std::chrono::seconds(5)));
    if (!ended_within(started, std::chrono::seconds(0)))
        kill(started, SIGKILL);
}

TEST(ForkedOutput, IsWhatTheWorkReturnedAndNothingWhenItDoesNotEndInTimeOrDies)
{
    // Work that returns an empty string gives "" without an error, while work that hangs or dies
    // gives nullopt. The SIGKILL case also relies on the work running in a process of its own, as
    // it would otherwise end the test.
    struct Case {
        const char* what;
        std::function<std::string()> work;
        std::optional<std::string> output;
        const char* error;
    } cases[] = {
        {"work that answers", [] { return std::string("ipa1.corp.test:88"); }, "ipa1.corp.test:88", ""},
        {"work that answers nothing", [] { return std::string(); }, "", ""},
        {"work that never ends",
         [] {
             pause();
             return std::string("late");
         },
         std::nullopt, "не закончил за 1 с"},
        {"work that dies on the way",
         [] {
             raise(SIGKILL);
             return std::string("never");
         },
         std::nullopt, "кончился, не дав ответа"},
    };
    for (const Case& c : cases) {
        std::string error;
        const auto start = steady_clock::now();
        std::optional<std::string> output = forked_output(c.work, milliseconds(1000), error);
        EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(10)) << c.what;
        EXPECT_EQ(output, c.output) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
    }
}

TEST_F(BoundedChild, ForkedWorkKilledAtItsBoundTakesWhatItStartedWithIt)
{
    const std::string file = pid_file();
    std::string error;
    std::optional<std::string> output = forked_output(
        [&file] {
            const pid_t helper = fork();
            if (helper == 0) {
                pause();
                _exit(0);
            }
            // The stream is a temporary, flushed and closed at the end of this statement, so the
            // pid is in the file before pause() is reached.
            std::ofstream(file) << helper << "\n";
            pause();
            return std::string();
        },
        milliseconds(1000), error);
    EXPECT_EQ(output, std::nullopt);
    const pid_t started = written_pid();
    ASSERT_GT(started, 0);
    // The helper only pauses and would not end by itself, so its end shows that it was killed
    // along with the work.
    EXPECT_TRUE(ended_within(started, std::chrono::seconds(5)));
    if (!ended_within(started, std::chrono::seconds(0)))
        kill(started, SIGKILL);
}

} // namespace
