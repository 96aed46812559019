/*
 * Checks both sides of handing a stage to a child process: the text that carries the join data,
 * and the way a program finds out that it is such a child. The request tests only encode and
 * decode in memory. The last test changes descriptor 3 and the environment of the test program
 * itself before each call of stage_child_main, so it sets the original descriptor aside first and
 * puts it back at the end.
 */
#include "domain_install/run_child.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "join_record.h"

namespace {

TEST(JoinRequest, CarriesEveryTextExactlyAndBothFlags)
{
    // The last password is 14 bytes long: 13 characters, with a NUL before the y, and the
    // literal's own closing NUL. A decoder that stopped at a NUL would lose its end. The host 3:x
    // looks like a length prefix itself.
    const JoinData cases[] = {
        join_record("corp.example.test", "admin", "ws01", "secret", false, false),
        join_record("", "", "", "", true, true),
        // Whatever a user may type: line ends, colons, quotes, Cyrillic, NUL.
        join_record("a:b\n", "Иван Петров", "3:x\n", std::string("p'a\"ss\n\\ $x\0y", 14), true, false),
    };
    for (const JoinData& data : cases) {
        std::optional<JoinData> back = decode_join_request(encode_join_request(data));
        ASSERT_TRUE(back) << encode_join_request(data);
        EXPECT_EQ(back->domain_name, data.domain_name);
        EXPECT_EQ(back->login, data.login);
        EXPECT_EQ(back->host, data.host);
        EXPECT_EQ(back->password.text(), data.password.text());
        EXPECT_EQ(back->pc, data.pc);
        EXPECT_EQ(back->force, data.force);
    }
}

TEST(JoinRequest, RefusesAnythingButOneWholeRequest)
{
    const std::string whole = encode_join_request(join_record("d", "l", "h", "p", true, false));
    ASSERT_TRUE(decode_join_request(whole));
    // Each handwritten case breaks one thing: a length of 2 for one byte, a length that is no
    // number or is absent, a flag other than 0 or 1, and a length too large for 64 bits.
    for (const std::string& bad : {std::string(), whole.substr(0, whole.size() - 1), whole + "0\n",
                                  std::string("2:d\n1:l\n1:h\n1:p\n1\n0\n"), std::string("x:d\n1:l\n1:h\n1:p\n1\n0\n"),
                                  std::string(":d\n1:l\n1:h\n1:p\n1\n0\n"), std::string("1:d\n1:l\n1:h\n1:p\n2\n0\n"),
                                  std::string("99999999999999999999:d\n")})
        EXPECT_FALSE(decode_join_request(bad)) << bad;
}

TEST(StageChildMain, IsTheChildOnlyWithItsChannelAndElseRemovesTheVariableAndDoesNothing)
{
    unsetenv(STAGE_CHILD_VARIABLE);
    EXPECT_FALSE(stage_child_main());
    // Descriptor 3 as each case leaves it: closed, a file, a pipe, an
    // unconnected socket, a datagram socket pair.
    const auto closed = [] { return -1; };
    const auto file = [] { return open("/dev/null", O_RDONLY | O_CLOEXEC); };
    const auto a_pipe = [] {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return -1;
        close(fds[1]);
        return fds[0];
    };
    const auto unconnected = [] { return socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0); };
    const auto datagrams = [] {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, fds) != 0)
            return -1;
        close(fds[1]);
        return fds[0];
    };
    const struct {
        const char* value;
        std::function<int()> three;
    } cases[] = {{"x", closed}, {"", closed}, {"7", closed}, {"3", closed}, {"3", file},
                 {"3", a_pipe}, {"3", unconnected}, {"3", datagrams}, {"03", closed}};
    // The copy goes to 10 or above, clear of the low numbers used below. It is -1 if 3 was not
    // open, and then 3 is left closed at the end.
    const int saved = fcntl(3, F_DUPFD_CLOEXEC, 10);  // whatever the test runner has there
    for (const auto& c : cases) {
        close(3);
        const int fd = c.three();
        // Since 3 was just closed, a new descriptor may well land on 3 itself; closing it after
        // dup2 would then take away the very thing under test.
        if (fd >= 0 && fd != 3) {
            dup2(fd, 3);
            close(fd);
        }
        setenv(STAGE_CHILD_VARIABLE, c.value, 1);
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(stage_child_main()) << c.value;
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << c.value;
        EXPECT_EQ(getenv(STAGE_CHILD_VARIABLE), nullptr) << "no stage may see it";
    }
    // The channel itself: the child, which then finds no lock at 4.
    close(3);
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    if (pair[0] != 3) {
        dup2(pair[0], 3);
        close(pair[0]);
    }
    setenv(STAGE_CHILD_VARIABLE, "3", 1);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(stage_child_main(), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr().rfind("korvana-join: ", 0), 0u);
    EXPECT_EQ(getenv(STAGE_CHILD_VARIABLE), nullptr);
    close(pair[1]);
    close(3);
    if (saved >= 0) {
        dup2(saved, 3);
        close(saved);
    }
}

} // namespace
