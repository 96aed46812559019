#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <sys/socket.h>

// TCP connections to the ports a join needs, all at once, each closed as
// soon as it is made. Nothing is sent.

// The ports of the platform's server: Kerberos, LDAP, HTTPS (the join
// tool's API), kpasswd.
extern const std::vector<std::uint16_t> SERVER_PORTS;  // 88, 389, 443, 464

struct PortState {
    std::uint16_t port = 0;
    enum { open, closed, silent, failed } state = failed;
    std::string error;  // for failed: the system's text
};

// Tries every port of `ports` on `address` (IPv4 or IPv6) at once; those not
// answered within `limit` are silent. In the order of `ports`.
std::vector<PortState> probe_ports(const std::string& address, const std::vector<std::uint16_t>& ports,
                                   std::chrono::milliseconds limit);

// Fills `out` and `size` with the socket address of `address` (an IPv4 or
// IPv6 text) and `port`; returns its family (AF_INET or AF_INET6), or -1,
// leaving `out` cleared, for a text that is no address.
int socket_address(const std::string& address, std::uint16_t port, sockaddr_storage& out, socklen_t& size);
