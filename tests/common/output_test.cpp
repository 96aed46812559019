/*
 * Checks that write_all() delivers a whole buffer or fails with errno set, using pipes, and that
 * complain() puts the program's name before a message.
 */
#include "common/output.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

TEST(WriteAll, WritesEveryByteAcrossPartialWrites)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // More than a pipe holds at once: the writer goes on as the reader reads.
    const std::string text(1 << 20, 'x');
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        _exit(write_all(fds[1], text.data(), text.size()) ? 0 : 1);
    }
    close(fds[1]);
    std::string got;
    char buffer[65536];
    ssize_t n;
    // The parent reads to the end before it waits: a child blocked on a full pipe would never
    // exit. Its own write end is closed already, or read() would never return 0.
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
        got.append(buffer, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(got.size(), text.size());
}

TEST(WriteAll, FailsWithTheSystemsReasonWhenNothingCanBeWritten)
{
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    close(fds[0]);
    // With SIGPIPE at its default, writing to a pipe without a reader would kill the test program
    // instead of returning EPIPE.
    signal(SIGPIPE, SIG_IGN);
    errno = 0;
    EXPECT_FALSE(write_all(fds[1], "lost", 4));
    EXPECT_EQ(errno, EPIPE);
    close(fds[1]);
    EXPECT_FALSE(write_all(fds[1], "closed", 6));
    EXPECT_EQ(errno, EBADF);
    signal(SIGPIPE, SIG_DFL);
}

TEST(Complain, BeginsTheProgramsOwnMessagesWithItsName)
{
    std::ostringstream out;
    complain(out) << "сообщение";
    EXPECT_EQ(out.str(), "korvana-join: сообщение");
}

} // namespace
