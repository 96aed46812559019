/*
 * Drives Echo against real descriptors: a pipe that is read back, a pipe that is full or has no
 * reader, and /dev/full. Lines that got through are compared byte for byte, and the complaints
 * stream must equal report_for with the errno of the first failed write. Because the whole stream
 * is compared, a second report would fail a test just as a missing one would.
 */
#include "console_app/echo.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <unistd.h>

namespace {

std::string report_for(int error)
{
    return std::string("korvana-join: стандартный вывод недоступен (") + std::strerror(error) +
           "): выполняемые команды не показываются, работа продолжается.\n";
}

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
        // Without O_NONBLOCK, drain would hang on an empty pipe whose write end is still open, and
        // fill on a full one.
        EXPECT_EQ(pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
        read_end = fds[0];
        write_end = fds[1];
    }
    ~Pipe()
    {
        // A test that closes the read end itself sets it to -1, so it is not closed twice.
        if (read_end >= 0)
            close(read_end);
        close(write_end);
    }
    void fill()
    {
        std::string block(4096, 'x');
        // Blocks of 4096 bytes go in whole or not at all; single bytes then use up any room left,
        // so even a short line fails with EAGAIN.
        while (write(write_end, block.data(), block.size()) > 0) {
        }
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
    // With the default action the first write would kill the test process instead of failing with
    // EPIPE.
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

TEST(Echo, KeepsTryingLaterLinesButReportsOnlyTheFirstFailure)
{
    Pipe pipe;
    std::ostringstream complaints;
    Echo echo(pipe.write_end, complaints);
    pipe.fill();
    echo.line("lost while full");
    drain(pipe.read_end);
    echo.line("shown again");
    EXPECT_EQ(drain(pipe.read_end), "shown again\n");
    pipe.fill();
    echo.line("lost again");
    EXPECT_EQ(complaints.str(), report_for(EAGAIN));
}

} // namespace
