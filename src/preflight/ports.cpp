/*
 * Tries several TCP ports of one address at the same time under one shared time limit. probe_ports
 * starts non-blocking connects in a first pass, collects their results with poll, and at the end
 * closes those still pending as silent. socket_address turns the numeric address into the form
 * connect needs, and judge turns an errno value into a port state.
 */
#include "preflight/ports.h"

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

// A refusal means that the host answered but nothing listens there, so it is kept apart from other
// errors, such as no route, whose system text is stored.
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

} // namespace

std::vector<PortState> probe_ports(const std::string& address, const std::vector<std::uint16_t>& ports,
                                   std::chrono::milliseconds limit)
{
    using Clock = std::chrono::steady_clock;
    // One end for all ports, on the steady clock, so that setting the system time does not stretch
    // or cut the wait.
    const Clock::time_point end = Clock::now() + limit;
    std::vector<PortState> states(ports.size());
    std::vector<pollfd> waiting;
    // Runs parallel to waiting: the socket waiting[k] belongs to states[index[k]]. Ports settled
    // in the first pass are in neither.
    std::vector<std::size_t> index;
    for (std::size_t i = 0; i < ports.size(); ++i) {
        states[i].port = ports[i];
        sockaddr_storage where;
        socklen_t size = 0;
        if (socket_address(address, ports[i], where, size) < 0) {
            judge(states[i], EINVAL);
            continue;
        }
        int fd = socket(where.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            judge(states[i], errno);
            continue;
        }
        int rc = connect(fd, reinterpret_cast<sockaddr*>(&where), size);
        // The connect was settled at once, by success or by an immediate error; only EINPROGRESS
        // goes on to poll.
        if (rc == 0 || errno != EINPROGRESS) {
            judge(states[i], rc == 0 ? 0 : errno);
            close(fd);
            continue;
        }
        waiting.push_back({fd, POLLOUT, 0});
        index.push_back(i);
    }
    std::size_t left = waiting.size();
    while (left > 0) {
        // Worked out anew on each turn, so interrupted or partial polls do not extend the limit.
        // Less than 1 ms left counts as 0 and ends the loop.
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (wait <= 0)
            break;
        int n = poll(waiting.data(), waiting.size(), static_cast<int>(wait));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        for (std::size_t k = 0; k < waiting.size(); ++k) {
            // poll also reports errors and hang-ups that were not asked for, so any revents means
            // that the connect has ended.
            if (waiting[k].fd < 0 || waiting[k].revents == 0)
                continue;
            int error = 0;
            socklen_t size = sizeof error;
            // SO_ERROR gives the outcome of the connect: 0 when it was made, else the errno value.
            getsockopt(waiting[k].fd, SOL_SOCKET, SO_ERROR, &error, &size);
            judge(states[index[k]], error);
            close(waiting[k].fd);
            waiting[k].fd = -1;  // poll skips it from now on
            --left;
        }
    }
    for (std::size_t k = 0; k < waiting.size(); ++k) {
        if (waiting[k].fd < 0)
            continue;
        states[index[k]].state = PortState::silent;
        close(waiting[k].fd);
    }
    return states;
}

int socket_address(const std::string& address, std::uint16_t port, sockaddr_storage& out, socklen_t& size)
{
    out = {};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&out);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&out);
    // inet_pton takes numeric text only, so a host name fails both attempts and gives -1.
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
