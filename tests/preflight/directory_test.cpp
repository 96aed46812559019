// The host entry's name and the bounds of the host bind, against sockets of
// the test's own (the directory itself: tests/preflight/domain_test.py).
#include "preflight/directory.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <ldap.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// The attribute values of each component of `dn` as libldap reads it.
std::vector<std::string> components(const std::string& dn)
{
    // libldap gives a null-terminated array of components, each a null-terminated array of
    // attribute and value pairs, which is why both loops stop at a null pointer. The result
    // belongs to the caller and goes back through ldap_dnfree().
    LDAPDN parsed = nullptr;
    std::vector<std::string> out;
    if (ldap_str2dn(dn.c_str(), &parsed, LDAP_DN_FORMAT_LDAPV3) != LDAP_SUCCESS)
        return {"(not a DN)"};
    for (int i = 0; parsed[i]; ++i) {
        std::string component;
        // Values are copied by their length, since one may hold a NUL byte. Several pairs in one
        // component are joined by "+", so a value that broke out into a second pair would show in
        // the comparison.
        for (int j = 0; parsed[i][j]; ++j)
            component += std::string(parsed[i][j]->la_attr.bv_val, parsed[i][j]->la_attr.bv_len) + "=" +
                         std::string(parsed[i][j]->la_value.bv_val, parsed[i][j]->la_value.bv_len) +
                         (parsed[i][j + 1] ? "+" : "");
        out.push_back(component);
    }
    ldap_dnfree(parsed);
    return out;
}

TEST(HostEntryDn, NamesTheEntryThatTheJoinBindsTo)
{
    EXPECT_EQ(host_entry_dn("ws01.corp.example.test", "corp.example.test"),
              "fqdn=ws01.corp.example.test,cn=computers,cn=accounts,dc=corp,dc=example,dc=test");
    // Empty labels, between two dots or after the last, are dropped from the domain: "corp..test."
    // gives dc=corp,dc=test. The host's name is kept as it was given, dots included.
    EXPECT_EQ(host_entry_dn("ws01.corp..test.", "corp..test."),
              "fqdn=ws01.corp..test.,cn=computers,cn=accounts,dc=corp,dc=test");  // no empty dc=
}

TEST(HostEntryDn, KeepsEveryNameOneValueWhateverItHolds)
{
    // Each value holds something that a DN treats specially: separators, quotes, a backslash,
    // spaces at the ends, a leading '#', bytes outside ASCII or a NUL. The NUL one needs its
    // length of 8, as the literal would otherwise end after "nul".
    const std::string hostile[] = {"a,cn=admins", "x+uid=0", "\"q\\", " lead", "trail ", "#23", "Дом",
                                   std::string("nul\0byte", 8), "=;<>"};
    for (const std::string& host : hostile) {
        // Reading the name back shows whether the escaping held: an unescaped "a,cn=admins" would
        // give seven components instead of six.
        const std::vector<std::string> read = components(host_entry_dn(host, "corp.example.test"));
        const std::vector<std::string> expected = {"fqdn=" + host, "cn=computers", "cn=accounts", "dc=corp",
                                                   "dc=example", "dc=test"};
        EXPECT_EQ(read, expected) << host;
        // The same values serve as the domain. None of them holds a dot, so each must come back as
        // a single dc= component.
        const std::vector<std::string> domain = components(host_entry_dn("ws01", host));
        ASSERT_EQ(domain.size(), 4u) << host;  // fqdn, cn, cn and one dc=
        EXPECT_EQ(domain[3], "dc=" + host);
    }
}

// A listening socket on a free port of 127.0.0.1 that accepts nothing: the
// kernel completes each connection, and nobody ever answers.
struct Listener {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    std::uint16_t port = 0;
    explicit Listener(bool listening)
    {
        // The port is left at 0, which asks the kernel for a free one; getsockname() then reads
        // back which it was. Without `listening` the socket still holds its port, but connections
        // to it are refused.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0 || (listening && listen(fd, 8) != 0))
            ADD_FAILURE() << "no socket for the test";
        port = ntohs(address.sin_port);
    }
    ~Listener() { close(fd); }
    // A copy would close the same descriptor a second time.
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
};

HostBind bind(std::uint16_t port, const std::string& password, std::chrono::milliseconds limit)
{
    return bind_host_entry("127.0.0.1", port, "ipa1.corp.example.test",
                           host_entry_dn("ws01.corp.example.test", "corp.example.test"), password, SYSTEM_CA_FILE,
                           limit);
}

TEST(BindHostEntry, GivesUpOnAServerThatNeverAnswersWithinItsLimit)
{
    Listener silent(true);
    const auto start = std::chrono::steady_clock::now();
    const HostBind result = bind(silent.port, "secret", std::chrono::milliseconds(1000));
    // The connection itself succeeds, completed by the kernel from the listen queue, so the time
    // runs out while waiting for an answer and not while connecting.
    EXPECT_EQ(result.outcome, HostBind::silent) << result.error;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));  // a hang would be more
}

TEST(BindHostEntry, TellsAClosedPortFromSilence)
{
    Listener closed(false);  // bound, not listening: the connection is refused
    const HostBind result = bind(closed.port, "secret", std::chrono::milliseconds(3000));
    EXPECT_EQ(result.outcome, HostBind::unreachable) << result.error;
    EXPECT_NE(result.error.find("порт закрыт"), std::string::npos) << result.error;
}

TEST(BindHostEntry, SendsNoEmptyPasswordWhichAServerMayTakeForNone)
{
    // The socket listens, so that an attempt to connect would succeed and leave a trace in its
    // queue.
    Listener silent(true);
    const HostBind result = bind(silent.port, "", std::chrono::milliseconds(3000));
    EXPECT_EQ(result.outcome, HostBind::failed);
    // A listening socket becomes readable when a connection waits to be accepted. A poll() that
    // returns 0 at once therefore shows that the empty password was refused before anything was
    // sent.
    pollfd connected = {silent.fd, POLLIN, 0};
    EXPECT_EQ(poll(&connected, 1, 0), 0);  // nobody came
}

} // namespace
