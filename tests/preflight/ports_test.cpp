// The ports a join needs: connections on loopback to a listener and to a
// port that refuses, and the verdict on what they found. A server that
// never answers is in domain_test.py.
#include "preflight/ports.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using std::chrono::milliseconds;

// A TCP socket bound to a free port of 127.0.0.1, listening or not; a
// port bound without listening refuses connections.
class BoundPort {
public:
    // gtest's ASSERT macros return from the function they stand in, which a constructor does not
    // allow, so each step is checked with EXPECT: a failure is recorded and the next steps still
    // run.
    explicit BoundPort(bool listening)
    {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_storage address{};
        // Set by socket_address, read by bind as the length of the address, then given to
        // getsockname as the room it may write.
        socklen_t size = 0;
        EXPECT_EQ(socket_address("127.0.0.1", 0, address, size), AF_INET);
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address), size), 0);
        if (listening) {
            // Nobody calls accept: the kernel completes the handshake for connections waiting in
            // the backlog, which is enough for a probe to find the port open.
            EXPECT_EQ(listen(fd_, 4), 0);
        }
        // bind was given port 0, so the kernel chose the number; it is known only after asking the
        // socket for its address.
        EXPECT_EQ(getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size), 0);
        port_ = ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    }
    // The port is held only while the object lives, so it must outlive the probes made to it.
    ~BoundPort() { close(fd_); }
    // A copy would close the same descriptor a second time.
    BoundPort(const BoundPort&) = delete;
    BoundPort& operator=(const BoundPort&) = delete;

    std::uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

TEST(ProbePorts, TellsAnOpenPortFromOneThatRefusesInTheOrderAsked)
{
    // Both sockets stay bound to the end of the test, so no other program can start listening on
    // the refusing port meanwhile.
    const BoundPort open(true), refusing(false);
    // The refusing port is asked first, so the result must follow the order of the request, not
    // put open ports ahead.
    const std::vector<PortState> states = probe_ports("127.0.0.1", {refusing.port(), open.port()}, milliseconds(3000));
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states[0].port, refusing.port());
    EXPECT_EQ(states[0].state, PortState::closed);
    EXPECT_EQ(states[1].port, open.port());
    EXPECT_EQ(states[1].state, PortState::open);
    // The port is open, yet the text is no numeric address: the state is failed, not closed, and
    // the port still gets its entry.
    EXPECT_EQ(probe_ports("no address", {open.port()}, milliseconds(3000)).front().state, PortState::failed);
}

TEST(PortsVerdict, FailsOnAClosedOrSilentPortUnlessTheStepWasCutWithOnlySilence)
{
    const std::string where = "ipa1.corp.test (127.0.0.10)";
    const PortState open88{88, PortState::open, ""}, open389{389, PortState::open, ""};
    const PortState closed443{443, PortState::closed, ""}, silent464{464, PortState::silent, ""};
    struct Case {
        std::vector<PortState> states;
        bool cut;
        CheckVerdict verdict;
        const char* detail;
    } cases[] = {
        {{open88, open389}, false, CheckVerdict::ok, "ipa1.corp.test (127.0.0.10): открыты TCP 88, 389"},
        {{open88, closed443, silent464}, false, CheckVerdict::failed,
         "ipa1.corp.test (127.0.0.10): 443 закрыт, 464 не отвечает"},
        {{open88, silent464}, false, CheckVerdict::failed, "ipa1.corp.test (127.0.0.10): 464 не отвечает"},
        {{open88, silent464}, true, CheckVerdict::skipped,
         "ipa1.corp.test (127.0.0.10): открыты TCP 88; TCP 464: не проверено: время проверки вышло"},
        {{closed443, silent464}, true, CheckVerdict::failed,  // a refusal is measured whatever the time
         "ipa1.corp.test (127.0.0.10): 443 закрыт, 464 не отвечает"},
    };
    for (const Case& c : cases) {
        // With 88 open and 464 silent the verdict is failed, but skipped once the step was cut,
        // since 464 might have answered later. Add a closed 443 and it is failed in both cases.
        const CheckResult result = ports_verdict(where, c.states, c.cut);
        EXPECT_EQ(result.verdict, c.verdict) << c.detail;
        EXPECT_EQ(result.detail, c.detail);
        EXPECT_EQ(result.unmeasured, c.verdict == CheckVerdict::skipped) << c.detail;
    }
    // Open port 88 is left out of the advice; the closed and the silent one are both named, each
    // with its use.
    EXPECT_EQ(ports_verdict(where, {open88, closed443, silent464}, false).advice,
              "Откройте в межсетевых экранах между машиной и сервером порты TCP 443 (HTTPS), "
              "464 (смена пароля Kerberos).");
}

} // namespace
