#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// DNS questions through c-ares, with the DNS servers of the machine's
// /etc/resolv.conf, asked side by side under one limit. c-ares carries every
// message and falls back to TCP when an answer does not fit in UDP; the
// answer section is read here (names through ares_expand_name). Names are
// asked as given (fully qualified, no search list).
//
// Which records count: only those that answer the question asked. A record
// of the type asked counts when its owner is the name asked (compared as
// DNS compares names, ASCII letters without regard to case), or the end of
// the chain of CNAME records in the answer that starts at that name (at
// most DNS_CNAME_LIMIT links; a chain that loops or goes on longer has no
// end). Every other record is passed over: a server that answers for
// another name, misled or hostile, cannot name this domain's servers.
//
// Which server is asked: each question goes to the first server that has
// not yet failed to answer in this run; a server that lets a try go
// unanswered (DNS_TRY_LIMIT) is not asked again while another is left, and
// the question goes to the next one at once. A question that no server
// has answered is asked once more, of the server that answered last (else
// the first), so that one lost datagram costs one retry and not a verdict;
// so is a new question once every server has let a try go unanswered.

// How long one try of one server may take (a TCP fallback gets as long
// again).
constexpr std::chrono::milliseconds DNS_TRY_LIMIT{1000};

// How many CNAME links an answer may take from the name asked to the name
// whose records count.
constexpr std::size_t DNS_CNAME_LIMIT = 8;

// How many owners of records passed over an answer keeps (DnsAnswer::foreign).
constexpr std::size_t DNS_FOREIGN_LIMIT = 3;

// How a question ended.
enum class DnsStatus {
    found,       // the name has records of the type asked
    none,        // the name or its records of that type do not exist
    foreign,     // the answer held records of that type, but only for other names
    silent,      // no DNS server answered in time
    error,       // a server refused or failed (SERVFAIL, REFUSED, a bad answer)
    tcp_failed,  // the answer did not fit in UDP, and over TCP none came
    unfinished,  // the limit of Resolver::run ended it before every server had
                 // let a whole try go unanswered
};

struct SrvRecord {
    std::uint16_t priority = 0;
    std::uint16_t weight = 0;
    std::uint16_t port = 0;
    std::string target;  // without the final dot
};

template <typename T>
struct DnsAnswer {
    DnsStatus status = DnsStatus::none;
    std::vector<T> records;
    // The owners of the records of the type asked that were passed over,
    // each once, as ares_expand_name writes them (a byte that is not
    // printable ASCII as "\DDD"); at most DNS_FOREIGN_LIMIT.
    std::vector<std::string> foreign;
};

// What one reply (a whole DNS message of `length` bytes) to a question for
// `name` gives, by the rule above: found with the records, none when it
// holds none of the type at all, foreign when it holds them only for other
// names, error when it is no well-formed message. The records as the
// functions of Resolver below give them (srv_answer sorted and without "."
// targets; address_answer for ns_t_a or ns_t_aaaa, as text).
DnsAnswer<SrvRecord> srv_answer(const unsigned char* reply, int length, const std::string& name);
DnsAnswer<std::string> txt_answer(const unsigned char* reply, int length, const std::string& name);
DnsAnswer<std::string> address_answer(int type, const unsigned char* reply, int length, const std::string& name);

// The resolver's settings.
constexpr char RESOLV_CONF[] = "/etc/resolv.conf";

class Resolver {
public:
    // Reads the resolver's settings (the servers of RESOLV_CONF, or
    // 127.0.0.1 when it names none or is absent), as read_regular_file
    // reads a file: one that is no regular file or too big is not read
    // (fault() says so). A resolver that cannot start answers every
    // question with `error`.
    Resolver();
    ~Resolver();
    Resolver(const Resolver&) = delete;
    Resolver& operator=(const Resolver&) = delete;

    // Each of these starts a question and returns at once; `done` is called
    // from run() with its answer, exactly once, and may start further
    // questions, which the same run() then waits for.

    // The SRV records of `name`, sorted by priority, then by weight (higher
    // first). A target "." (no such service here) is left out.
    void srv(const std::string& name, std::function<void(const DnsAnswer<SrvRecord>&)> done);

    // The TXT records of `name`, each one record's strings joined.
    void txt(const std::string& name, std::function<void(const DnsAnswer<std::string>&)> done);

    // The addresses of `name` as text: its A records, then its AAAA records,
    // asked together. Found when either has any; else the A question's
    // status unless that is `none`, then the AAAA question's. The owners
    // passed over are both questions'.
    void addresses(const std::string& name, std::function<void(const DnsAnswer<std::string>&)> done);

    // Waits until every question started has ended, or `limit` has passed;
    // those still open then end as `unfinished`, and every socket is closed.
    void run(std::chrono::milliseconds limit);

    // How many DNS servers the settings name.
    std::size_t servers() const;

    // Why the settings could not be read ("/etc/resolv.conf: не обычный
    // файл (именованный канал)"), or "" when they were.
    const std::string& fault() const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

// Why a name's address question gave no address, to follow the name in a
// verdict: " не разрешается", or what the DNS server's answer held instead.
std::string unresolved(const DnsAnswer<std::string>& answer);

// The first address of `name` as text: `name` itself when it is an IPv4 or
// IPv6 address, else the first that a Resolver of its own finds within
// `limit`. "" when there is none, and `fault` then says why, to follow the
// name in a verdict: " не разрешить: " and the settings' fault, or
// unresolved().
std::string first_address(const std::string& name, std::chrono::milliseconds limit, std::string& fault);
