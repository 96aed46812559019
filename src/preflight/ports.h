#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <sys/socket.h>

#include "preflight/check.h"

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

// "ports" of the join's pre-flight, from `states` (probe_ports of the server
// shown as `where`): ok when every port is open; failed when one is closed,
// silent or cannot be tried, naming what to open; skipped and unmeasured
// (timed_out) instead when the only faults are silent ports and the step
// was `cut` short of STEP_LIMIT by the run's deadline, since silence
// within less than the bound proves nothing.
CheckResult ports_verdict(const std::string& where, const std::vector<PortState>& states, bool cut);
