#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

// DNS questions through glibc's resolver (res_nquery) with the machine's
// /etc/resolv.conf, each bounded in time. Answers are parsed with
// ns_initparse; names are asked as given (fully qualified, no search list).

// How a question ended.
enum class DnsStatus {
    found,    // the name has records of the type asked
    none,     // the name or its records of that type do not exist
    silent,   // no DNS server answered in time
    error,    // a server refused or failed (SERVFAIL, REFUSED, a bad answer)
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
};

class Resolver {
public:
    // Reads the resolver's settings. A resolver that cannot start answers
    // every question with `error`.
    Resolver();
    ~Resolver();
    Resolver(const Resolver&) = delete;
    Resolver& operator=(const Resolver&) = delete;

    // The SRV records of `name`, sorted by priority, then by weight (higher
    // first).
    DnsAnswer<SrvRecord> srv(const std::string& name, std::chrono::milliseconds limit);

    // The TXT records of `name`, each one record's strings joined.
    DnsAnswer<std::string> txt(const std::string& name, std::chrono::milliseconds limit);

    // The addresses of `name` as text: its A records, then its AAAA records.
    DnsAnswer<std::string> addresses(const std::string& name, std::chrono::milliseconds limit);

    // Whether a question found no server that answered: the run then stops
    // asking, since each further question would wait as long.
    bool silent() const { return silent_; }

private:
    // Asks one question; fills `answer` with the raw reply. Returns the
    // status; found only for a reply with records.
    DnsStatus ask(const std::string& name, int type, std::chrono::milliseconds limit,
                  std::vector<unsigned char>& answer);

    struct State;
    State* state_;
    bool silent_ = false;
};
