/*
 * Probes TCP ports of one numeric address in parallel and turns the outcome into a check result.
 * probe_ports starts a non-blocking connection per port, then waits for them under one shared
 * deadline; what is still under way at the end counts as silent. ports_verdict then separates
 * faults that were measured from silence that a shortened wait cannot prove. Nothing is sent over
 * a connection: it is closed as soon as its outcome is known.
 */
#include "preflight/ports.h"

#include "preflight/text.h"  // join

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

const std::vector<std::uint16_t> SERVER_PORTS = {88, 389, 443, 464};

namespace {

using Clock = std::chrono::steady_clock;

CheckResult make(const char* id, CheckVerdict verdict, std::string detail, std::string advice = "")
{
    return {id, verdict, std::move(detail), std::move(advice), false};
}

// A server port as the ports advice names it.
std::string port_name(std::uint16_t port)
{
    switch (port) {
    case 88: return "88 (Kerberos)";
    case 389: return "389 (LDAP)";
    case 443: return "443 (HTTPS)";
    case 464: return "464 (смена пароля Kerberos)";
    }
    return std::to_string(port);
}

// Takes an errno value, 0 meaning connected. Only a refusal counts as closed; any other error
// keeps its system text for the verdict's detail.
void judge(PortState& state, int error)
{
    if (error == 0) {
        state.state = PortState::open;
    } else if (error == ECONNREFUSED) {
        state.state = PortState::closed;
    } else {
        state.state = PortState::failed;
        state.error = std::strerror(error);
    }
}

// Connections under way: a descriptor each (-1 once it has ended), and the
// index of the port it is for.
struct Pending {
    // Both vectors grow together, and a position here is not a port's position: with ports 88,
    // 389, 443 and 88 refused at once, fds[0] belongs to 389 and index[0] is 1.
    std::vector<pollfd> fds;
    std::vector<std::size_t> index;
};

// Starts a non-blocking connection to `state.port` of `address`. Returns
// its descriptor, which the caller then owns, while it is under way; -1
// with `state` judged when it ended at once.
int start_connection(const std::string& address, PortState& state)
{
    sockaddr_storage where;
    socklen_t size = 0;
    // Only a numeric address passes; a host name is judged failed with EINVAL, as nothing is
    // resolved here.
    if (socket_address(address, state.port, where, size) < 0) {
        judge(state, EINVAL);
        return -1;
    }
    const int fd = socket(where.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        judge(state, errno);
        return -1;
    }
    const int rc = connect(fd, reinterpret_cast<sockaddr*>(&where), size);
    // errno means something only when connect has failed, so rc is tested first, here and in the
    // next line.
    if (rc == 0 || errno != EINPROGRESS) {
        judge(state, rc == 0 ? 0 : errno);
        close(fd);
        return -1;
    }
    return fd;
}

// Judges and closes each connection of `pending` that poll found ended;
// its descriptor becomes -1, which poll skips from then on. Returns how
// many ended.
std::size_t collect(Pending& pending, std::vector<PortState>& states)
{
    std::size_t ended = 0;
    for (std::size_t k = 0; k < pending.fds.size(); ++k) {
        pollfd& connection = pending.fds[k];
        // poll reports POLLERR and POLLHUP unasked, so any event means that the attempt has ended,
        // well or not.
        if (connection.fd < 0 || connection.revents == 0)
            continue;
        int error = 0;
        socklen_t size = sizeof error;
        // A refused connection wakes poll too; SO_ERROR tells success (0) from the connection's
        // error.
        getsockopt(connection.fd, SOL_SOCKET, SO_ERROR, &error, &size);
        judge(states[pending.index[k]], error);
        close(connection.fd);
        connection.fd = -1;
        ++ended;
    }
    return ended;
}

// Waits until every connection of `pending` has ended, or `end` has come,
// judging each as it ends.
void wait_for(Pending& pending, std::vector<PortState>& states, Clock::time_point end)
{
    for (std::size_t left = pending.fds.size(); left > 0;) {
        // Computed anew on each round, so that signals and early answers do not extend the
        // deadline. Less than a whole millisecond left truncates to 0 and ends the wait.
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (wait <= 0)
            return;
        const int n = poll(pending.fds.data(), pending.fds.size(), static_cast<int>(wait));
        if (n < 0 && errno == EINTR)
            continue;
        // On a timeout or a poll error the open descriptors stay in `pending`, and probe_ports
        // closes them.
        if (n <= 0)
            return;
        left -= collect(pending, states);
    }
}

} // namespace

std::vector<PortState> probe_ports(const std::string& address, const std::vector<std::uint16_t>& ports,
                                   std::chrono::milliseconds limit)
{
    // Taken before the first connection starts: the limit covers all ports together, so four
    // silent ports with a limit of 3000 ms take about 3 s, not 12.
    const Clock::time_point end = Clock::now() + limit;
    std::vector<PortState> states(ports.size());
    Pending pending;
    for (std::size_t i = 0; i < ports.size(); ++i) {
        states[i].port = ports[i];
        const int fd = start_connection(address, states[i]);
        if (fd < 0)
            continue;
        pending.fds.push_back({fd, POLLOUT, 0});
        pending.index.push_back(i);
    }
    wait_for(pending, states, end);
    for (std::size_t k = 0; k < pending.fds.size(); ++k) {
        if (pending.fds[k].fd < 0)
            continue;
        states[pending.index[k]].state = PortState::silent;
        close(pending.fds[k].fd);
    }
    return states;
}

// Fills `out` and `size` for connect and returns the address family, or -1 with `out` zeroed when
// `address` is neither numeric IPv4 nor IPv6.
int socket_address(const std::string& address, std::uint16_t port, sockaddr_storage& out, socklen_t& size)
{
    out = {};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&out);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&out);
    if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        size = sizeof *v4;
        return AF_INET;
    }
    if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        size = sizeof *v6;
        return AF_INET6;
    }
    out = {};
    return -1;
}

// With `cut` and 88 open, 389 silent, the result comes from timed_out; if 443 is also closed, that
// is proof enough, and the check fails naming both 389 and 443.
CheckResult ports_verdict(const std::string& where, const std::vector<PortState>& states, bool cut)
{
    std::vector<std::string> open, faults, faulty, silent;
    bool measured_fault = false;
    for (const PortState& state : states) {
        const std::string port = std::to_string(state.port);
        switch (state.state) {
        case PortState::open: open.push_back(port); break;
        case PortState::closed: faults.push_back(port + " закрыт"); break;
        case PortState::silent: faults.push_back(port + " не отвечает"); break;
        case PortState::failed: faults.push_back(port + ": " + state.error); break;
        }
        if (state.state == PortState::silent)
            silent.push_back(port);
        if (state.state != PortState::open)
            faulty.push_back(port_name(state.port));
        measured_fault |= state.state == PortState::closed || state.state == PortState::failed;
    }
    const std::string opened = open.empty() ? "" : ": открыты TCP " + join(open, ", ");
    // Silence within less than the step's bound proves nothing.
    if (!measured_fault && !silent.empty() && cut)
        return timed_out("ports", where + opened + "; TCP " + join(silent, ", ") + ": ");
    if (!faults.empty())
        return make("ports", CheckVerdict::failed, where + ": " + join(faults, ", "),
                    "Откройте в межсетевых экранах между машиной и сервером порты TCP " + join(faulty, ", ") +
                        ".");
    // Reached only when no port had a fault, which includes an empty `states`.
    return make("ports", CheckVerdict::ok, where + opened);
}
