// The exchanges with a KDC against peers that a real krb5kdc never is: one
// that stalls in the middle of its reply over TCP, one whose reply claims to
// be 4 GiB long, and a keytab that is huge or held locked by its writer.
// The real KDC's verdicts are in domain_test.py.
#include "preflight/kdc.h"

#include "common/regular_file.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// A TCP listener on 127.0.0.1 that answers the one request it gets with
// `answer` and then holds the connection open, saying nothing more, until
// it is destroyed. The same port over UDP is closed, so the exchange goes
// over TCP at once.
class StallingKdc {
public:
    explicit StallingKdc(const std::string& answer)
    {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in where = {};
        where.sin_family = AF_INET;
        where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof where;
        if (bind(listener_, reinterpret_cast<sockaddr*>(&where), size) != 0 || listen(listener_, 4) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&where), &size) != 0 || pipe(stop_) != 0)
            std::abort();
        port_ = ntohs(where.sin_port);
        server_ = std::thread([this, answer] { serve(answer); });
    }

    ~StallingKdc()
    {
        close(stop_[1]);
        server_.join();
        close(stop_[0]);
        close(listener_);
    }

    std::uint16_t port() const { return port_; }

private:
    void serve(const std::string& answer) const
    {
        int peer = accept(listener_, nullptr, nullptr);
        if (peer < 0)
            return;
        char request[4096];
        if (recv(peer, request, sizeof request, 0) > 0 && !answer.empty())
            send(peer, answer.data(), answer.size(), MSG_NOSIGNAL);
        char byte;
        while (read(stop_[0], &byte, 1) < 0) {  // until the end of the test
        }
        close(peer);
    }

    int listener_ = -1;
    int stop_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    std::thread server_;
};

double seconds_since(steady_clock::time_point start)
{
    return std::chrono::duration<double>(steady_clock::now() - start).count();
}

TEST(KdcOverTcp, AReplyThatStallsOrClaimsAnImpossibleLengthEndsWithinTheLimit)
{
    struct Case {
        const char* what;
        std::string answer;
        bool silent;  // else: answered with nonsense, which is no silence
    } cases[] = {
        {"stalls after half its length", std::string("\0\0", 2), true},
        {"stalls after its length", std::string("\0\0\1\0", 4) + "partial", true},
        {"claims 4 GiB", std::string("\xff\xff\xff\xff", 4) + "x", false},
        {"claims more than any ticket", std::string("\x00\x20\x00\x00", 4), false},
    };
    for (const Case& c : cases) {
        StallingKdc kdc(c.answer);
        const auto start = steady_clock::now();
        ClockProbe clock = probe_kdc_clock("CORP.TEST", "127.0.0.1", kdc.port(), milliseconds(1500));
        EXPECT_LT(seconds_since(start), 10) << c.what;
        EXPECT_EQ(clock.state, c.silent ? ClockProbe::silent : ClockProbe::failed) << c.what;
        if (!c.silent) {
            EXPECT_NE(clock.error.find("больше 1 МиБ"), std::string::npos) << c.what << ": " << clock.error;
        }
    }
}

// A keytab file (format 0x502) with `count` keys of other hosts and, when
// `kvnos` is not empty, the keys of host/ws01.corp.test@CORP.TEST at those
// versions.
std::string keytab_file(int count, std::initializer_list<unsigned> kvnos)
{
    auto u16 = [](std::string& out, unsigned value) {
        out += static_cast<char>((value >> 8) & 0xff);
        out += static_cast<char>(value & 0xff);
    };
    auto u32 = [&u16](std::string& out, unsigned value) {
        u16(out, value >> 16);
        u16(out, value & 0xffff);
    };
    auto text = [&u16](std::string& out, const std::string& value) {
        u16(out, static_cast<unsigned>(value.size()));
        out += value;
    };
    auto key = [&](const std::string& host, unsigned kvno) {
        std::string entry;
        u16(entry, 2);
        text(entry, "CORP.TEST");
        text(entry, "host");
        text(entry, host);
        u32(entry, 1);  // KRB5_NT_PRINCIPAL
        u32(entry, 1700000000);
        entry += static_cast<char>(kvno & 0xff);
        u16(entry, 18);  // aes256-cts-hmac-sha1-96
        text(entry, std::string(32, 'k'));
        u32(entry, kvno);
        std::string sized;
        u32(sized, static_cast<unsigned>(entry.size()));
        return sized + entry;
    };
    std::string file("\x05\x02", 2);
    for (int i = 0; i < count; ++i)
        file += key("ws" + std::to_string(1000 + i) + ".corp.test", 1 + static_cast<unsigned>(i % 7));
    for (unsigned kvno : kvnos)
        file += key("ws01.corp.test", kvno);
    return file;
}

class KeytabFile : public ::testing::Test {
protected:
    void write(const std::string& content)
    {
        FILE* out = std::fopen(path_.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(std::fwrite(content.data(), 1, content.size(), out), content.size());
        std::fclose(out);
    }

    void TearDown() override { unlink(path_.c_str()); }

    // A KDC address where nothing listens, over UDP or TCP.
    KeytabProbe probe(milliseconds limit = milliseconds(2000)) const
    {
        FileText opened;
        const int fd = open_regular_file(path_, opened);
        EXPECT_GE(fd, 0) << opened.reason;
        KeytabProbe probe =
            check_kdc_keytab("CORP.TEST", "127.0.0.1", 9, "host/ws01.corp.test@CORP.TEST", fd, limit);
        close(fd);
        return probe;
    }

    std::string path_ = "/tmp/kdc_test." + std::to_string(getpid()) + ".keytab";
};

TEST_F(KeytabFile, ThousandsOfOtherHostsKeysAreReadThroughToTheHostsHighestVersion)
{
    write(keytab_file(5000, {3, 300, 9}));
    const auto start = steady_clock::now();
    KeytabProbe found = probe();
    EXPECT_LT(seconds_since(start), 20);
    EXPECT_EQ(found.kvno, 300u);
    EXPECT_EQ(found.outcome, KeytabProbe::silent) << found.error;

    write(keytab_file(5000, {}));
    KeytabProbe none = probe();
    EXPECT_EQ(none.outcome, KeytabProbe::no_keys) << none.error;
    EXPECT_EQ(none.kvno, 0u);
}

TEST_F(KeytabFile, OneLongerThanTheMostAKeytabHoldsIsNotRead)
{
    std::string huge = keytab_file(1, {2});
    huge.resize(MOST_KEYTAB_SIZE + 1, '\0');
    write(huge);
    KeytabProbe refused = probe();
    EXPECT_EQ(refused.outcome, KeytabProbe::unreadable);
    EXPECT_EQ(refused.error, "файл больше 1 МиБ");
    EXPECT_EQ(refused.kvno, 0u);
}

TEST_F(KeytabFile, AWriterThatHoldsItLockedCostsNoMoreThanTheLimit)
{
    write(keytab_file(1, {2}));
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t writer = fork();
    if (writer == 0) {  // as ktutil or ipa-getkeytab would, but never done
        int fd = open(path_.c_str(), O_RDWR);
        struct flock lock = {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        if (fd < 0 || fcntl(fd, F_SETLK, &lock) != 0)
            _exit(1);
        (void)!::write(ready[1], "l", 1);
        pause();
        _exit(0);
    }
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    const auto start = steady_clock::now();
    KeytabProbe held = probe(milliseconds(1000));
    const double took = seconds_since(start);
    kill(writer, SIGKILL);
    waitpid(writer, nullptr, 0);
    EXPECT_LT(took, 10);
    EXPECT_EQ(held.outcome, KeytabProbe::locked) << held.error;

    KeytabProbe freed = probe();  // once the writer is gone
    EXPECT_EQ(freed.outcome, KeytabProbe::silent) << freed.error;
    EXPECT_EQ(freed.kvno, 2u);
}

} // namespace
