/*
 * Checks how Echo writes command lines to a descriptor and what it does when they can't be
 * written. Pipes and /dev/full stand behind the descriptor, and a string stream collects the
 * complaints. A full disk or a departed reader must give one report and let the work go on, while
 * a full pipe must make the line wait until there is room or a stop signal arrives. The pipes
 * don't block, so the tests can fill and drain them without hanging.
 */
#include "console_app/echo.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "common/stage_signals.h"

namespace {

std::string report_for(int error)
{
    return std::string("korvana-join: стандартный вывод недоступен (") + std::strerror(error) +
           "): выполняемые команды не показываются, работа продолжается.\n";
}

// Reads until read gives 0 or an error. On a non-blocking pipe that is empty the error comes at
// once, so this returns even while the write end is open.
std::string drain(int fd)
{
    std::string out;
    char buf[65536];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
        out.append(buf, static_cast<size_t>(n));
    return out;
}

// A pipe whose ends close with it.
struct Pipe {
    int read_end = -1, write_end = -1;
    Pipe()
    {
        int fds[2];
        EXPECT_EQ(pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
        read_end = fds[0];
        write_end = fds[1];
    }
    ~Pipe()
    {
        // A test may close the read end early and set it to -1. Closing the old number again could
        // hit a descriptor opened since.
        if (read_end >= 0)
            close(read_end);
        close(write_end);
    }
    void fill()
    {
        std::string block(4096, 'x');
        while (write(write_end, block.data(), block.size()) > 0) {
        }
        // A block of 4096 bytes is refused whole when less room is left, so single bytes use up
        // the rest. Afterwards not even one byte fits.
        while (write(write_end, "x", 1) > 0) {
        }
    }
};

TEST(Echo, WritesEachLineWithItsLineEndAndReportsNothing)
{
    Pipe pipe;
    std::ostringstream complaints;
    Echo echo(pipe.write_end, complaints);
    echo.line("systemctl stop x");
    echo.line("");
    echo.line(std::string(10000, 'a'));
    EXPECT_EQ(drain(pipe.read_end), "systemctl stop x\n\n" + std::string(10000, 'a') + "\n");
    EXPECT_EQ(complaints.str(), "");
}

TEST(Echo, ReportsAFullDiskOnceAndGoesOn)
{
    int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    std::ostringstream complaints;
    Echo echo(full, complaints);
    for (int i = 0; i < 3; ++i)
        echo.line("stage");
    close(full);
    EXPECT_EQ(complaints.str(), report_for(ENOSPC));
}

TEST(Echo, ReportsAReaderThatHasGoneWithoutDyingOfSigpipe)
{
    // With the signal ignored, write fails with EPIPE instead of ending the process. The previous
    // handling is restored below for the tests that follow.
    auto previous = std::signal(SIGPIPE, SIG_IGN);  // as the program does
    Pipe pipe;
    close(pipe.read_end);
    pipe.read_end = -1;
    std::ostringstream complaints;
    Echo echo(pipe.write_end, complaints);
    echo.line("first");
    echo.line("second");
    std::signal(SIGPIPE, previous);
    EXPECT_EQ(complaints.str(), report_for(EPIPE));
}

TEST(Echo, WaitsForAReaderThatTakesItsTimeAndLosesNothing)
{
    // A full pipe is a reader that has not read yet (a paused pager), not a
    // fault: the line waits for room, as a blocking write would.
    Pipe pipe;
    std::ostringstream complaints;
    Echo echo(pipe.write_end, complaints);
    pipe.fill();
    std::string read_meanwhile;
    std::thread reader([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        read_meanwhile = drain(pipe.read_end);
    });
    echo.line("waited for");
    reader.join();
    // The reader may empty the pipe and stop before the waiting line gets in, so the rest is
    // collected after the join. The line must come last, behind the filling: "waited for" and its
    // line end are 11 characters.
    read_meanwhile += drain(pipe.read_end);
    EXPECT_EQ(read_meanwhile.substr(read_meanwhile.size() - 11), "waited for\n");
    EXPECT_EQ(complaints.str(), "");
}

TEST(Echo, GivesUpALineThatWaitsForRoomAtTheFirstStopSignal)
{
    // In a child of its own: the stop signals' handlers are the program's.
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(report[0]);
        forward_stop_signals();
        begin_recorded_run();  // a run is open: the signal is noted, not acted on
        // The child holds the read end open without reading, so the line meets a full pipe and not
        // a departed reader. Only the signal can end the wait.
        Pipe out;
        out.fill();
        std::ostringstream complaints;
        Echo echo(out.write_end, complaints);
        std::thread signaller([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            kill(getpid(), SIGTERM);
        });
        echo.line("never read");
        signaller.join();
        dprintf(report[1], "returned, stop %d, complaints [%s]", end_recorded_run(), complaints.str().c_str());
        // Leaves without running the exit handlers and static destructors that the child inherited
        // from the test program.
        _exit(0);
    }
    // The parent must drop its copy of the write end, or the loop below would never see the end of
    // the child's report.
    close(report[1]);
    std::string said;
    char buffer[256];
    for (ssize_t n; (n = read(report[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, static_cast<size_t>(n));
    close(report[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(said, "returned, stop " + std::to_string(SIGTERM) + ", complaints []");
    EXPECT_TRUE(WIFEXITED(status)) << status;
}

} // namespace
