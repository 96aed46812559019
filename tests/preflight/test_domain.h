#pragma once

// A domain's DNS as a test makes it: a child process in a network and mount
// namespace of its own (so that nothing it does reaches the machine), its
// loopback up, /etc/resolv.conf replaced for it alone, and a DNS server of
// the test's on 127.0.0.1:53 that answers from a zone. Needs root (or
// namespaces a user may make); without, the test is skipped.

#include <arpa/nameser.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <map>
#include <net/if.h>
#include <netinet/in.h>
#include <optional>
#include <sched.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "dns_message.h"

// The records of a zone by owner (in lower case) and type. A name that owns
// none is answered NXDOMAIN; a name that owns records of other types only,
// with none.
using Zone = std::map<std::pair<std::string, int>, std::vector<Rr>>;

// What /etc/resolv.conf is in the namespace.
enum class Settings {
    local_server,  // names 127.0.0.1, where the zone's server answers
    silent_server, // names 127.0.0.1, where nothing answers
    not_a_file,    // a FIFO
};

namespace test_domain {

inline bool owns(const Zone& zone, const std::string& name)
{
    for (const auto& entry : zone)
        if (entry.first.first == name)
            return true;
    return false;
}

// The reply to the DNS question `query` (a whole message), or "" for one
// that is not a question.
inline std::string answer(const Zone& zone, const std::string& query)
{
    if (query.size() < HFIXEDSZ + 1 + QFIXEDSZ)
        return "";
    std::size_t at = HFIXEDSZ;
    std::string name;
    while (at < query.size() && query[at] != 0) {
        const std::size_t length = static_cast<unsigned char>(query[at]);
        name += (name.empty() ? "" : ".") + query.substr(at + 1, length);
        at += length + 1;
    }
    if (at + 1 + QFIXEDSZ > query.size())
        return "";
    const int type = static_cast<unsigned char>(query[at + 1]) << 8 | static_cast<unsigned char>(query[at + 2]);
    for (char& c : name)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c | 0x20 : c);
    const auto found = zone.find({name, type});
    const std::vector<Rr> none;
    const std::vector<Rr>& records = found == zone.end() ? none : found->second;
    const int rcode = owns(zone, name) ? ns_r_noerror : ns_r_nxdomain;
    // The question as it was asked, so that its case and id match.
    return query.substr(0, 2) + two(0x8180 | rcode) + two(1) + two(records.size()) + two(0) + two(0) +
           query.substr(HFIXEDSZ, at + 1 + QFIXEDSZ - HFIXEDSZ) + answer_section(records);
}

// Serves `zone` on UDP 127.0.0.1:53 until the process ends.
inline bool serve(const Zone& zone)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in here{};
    here.sin_family = AF_INET;
    here.sin_port = htons(53);
    here.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&here), sizeof here) != 0)
        return false;
    std::thread([fd, zone] {
        char buffer[4096];
        for (;;) {
            sockaddr_storage from{};
            socklen_t size = sizeof from;
            const ssize_t n = recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &size);
            if (n <= 0)
                continue;
            const std::string out = answer(zone, std::string(buffer, static_cast<std::size_t>(n)));
            if (!out.empty())
                sendto(fd, out.data(), out.size(), 0, reinterpret_cast<sockaddr*>(&from), size);
        }
    }).detach();
    return true;
}

// Enters the namespaces and sets them up as `settings` says; false when it
// cannot (no root).
inline bool enter(Settings settings, const std::string& scratch)
{
    if (unshare(CLONE_NEWNS | CLONE_NEWNET) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return false;
    const int probe = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq lo{};
    std::snprintf(lo.ifr_name, sizeof lo.ifr_name, "lo");
    if (probe < 0 || ioctl(probe, SIOCGIFFLAGS, &lo) != 0)
        return false;
    lo.ifr_flags = static_cast<short>(lo.ifr_flags | IFF_UP);
    if (ioctl(probe, SIOCSIFFLAGS, &lo) != 0)
        return false;
    close(probe);
    const std::string settings_file = scratch + "/resolv.conf";
    if (settings == Settings::not_a_file) {
        if (mkfifo(settings_file.c_str(), 0644) != 0)
            return false;
    } else {
        const int fd = open(settings_file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        const std::string text = "nameserver 127.0.0.1\n";
        if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            return false;
        close(fd);
    }
    // Over the machine's file, in this mount namespace alone.
    return mount(settings_file.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0;
}

} // namespace test_domain

// Runs `body` in a child process inside such a domain and returns what it
// returned; nullopt when the namespaces cannot be had. A body that fails
// in any other way returns "(the child failed)".
inline std::optional<std::string> in_domain(Settings settings, const Zone& zone,
                                            const std::function<std::string()>& body)
{
    char scratch[] = "/tmp/korvana-domain-XXXXXX";
    if (!mkdtemp(scratch))
        return "(no scratch folder)";
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return "(no pipe)";
    const pid_t child = fork();
    if (child == 0) {
        close(out[0]);
        std::string said = "\x01";  // no namespaces
        if (test_domain::enter(settings, scratch))
            said = settings == Settings::local_server && !test_domain::serve(zone) ? "(no DNS server)" : body();
        (void)!write(out[1], said.data(), said.size());
        _exit(0);
    }
    close(out[1]);
    std::string said;
    char buffer[4096];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, static_cast<std::size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
    unlink((std::string(scratch) + "/resolv.conf").c_str());
    rmdir(scratch);
    if (said == "\x01")
        return std::nullopt;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "(the child failed)";
    return said;
}
