/*
 * Asks DNS questions through glibc's resolver and turns the raw replies into records. Each public
 * question goes through ask, which sends it and sorts failures into a DnsStatus, then through
 * each_record, which walks the answer section. srv and txt let finish combine the status with the
 * parse result, while addresses merges two questions itself. The resolver state and the silent_
 * flag last as long as the object and are changed without a lock, so one Resolver must not be used
 * by two threads at once.
 */
#include "preflight/resolver.h"

#include <algorithm>
#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <cerrno>
#include <netdb.h>
#include <netinet/in.h>
#include <resolv.h>

// Defined here so that the header need not pull in resolv.h.
struct Resolver::State {
    struct __res_state res = {};
    bool ready = false;
};

Resolver::Resolver()
    : state_(new State)
{
    state_->ready = res_ninit(&state_->res) == 0;
}

Resolver::~Resolver()
{
    // res_nclose may only follow a res_ninit that succeeded.
    if (state_->ready)
        res_nclose(&state_->res);
    delete state_;
}

DnsStatus Resolver::ask(const std::string& name, int type, std::chrono::milliseconds limit,
                        std::vector<unsigned char>& answer)
{
    if (!state_->ready)
        return DnsStatus::error;
    // Having no time left counts as silence for this question but does not set silent_, so a later
    // question with a positive limit is still sent.
    if (silent_ || limit.count() <= 0)
        return DnsStatus::silent;
    // One try per server, the limit shared among the servers: glibc waits
    // `retrans` seconds for each of them on the first try.
    struct __res_state& res = state_->res;
    // At least 1, because the next division would fail on an empty server list.
    const int servers = std::max(1, res.nscount);
    res.retry = 1;
    // Whole seconds: 5000 ms over two servers gives 2 s each. The minimum is 1, so 900 ms still
    // becomes 1 s.
    res.retrans = std::max(1, static_cast<int>(limit.count() / 1000) / servers);
    // A DNS message has at most 65535 bytes, so the buffer holds any reply whole.
    answer.assign(65535, 0);
    // Cleared so that the ETIMEDOUT test below cannot see a value left by an earlier call.
    errno = 0;
    int n = res_nquery(&res, name.c_str(), ns_c_in, type, answer.data(), static_cast<int>(answer.size()));
    // res_nquery also returns -1 when the server did reply but the name does not exist or the
    // answer section is empty; res_h_errno tells these cases apart.
    if (n < 0) {
        answer.clear();
        switch (res.res_h_errno) {
        case HOST_NOT_FOUND:
        case NO_DATA:
            return DnsStatus::none;
        case TRY_AGAIN:
            // SERVFAIL also ends here; only a timeout means nobody answered.
            if (errno == ETIMEDOUT) {
                // Stays set for the life of the object, so later questions return at once.
                silent_ = true;
                return DnsStatus::silent;
            }
            return DnsStatus::error;
        default:
            return DnsStatus::error;
        }
    }
    // Cut to the bytes received, since the parser takes the vector's size as the end of the
    // message.
    answer.resize(static_cast<std::size_t>(n));
    return DnsStatus::found;
}

namespace {

// Calls `each(rr)` for every answer record of `type`; false when the reply
// cannot be parsed.
template <typename Each>
bool each_record(const std::vector<unsigned char>& reply, int type, Each each)
{
    ns_msg msg;
    if (ns_initparse(reply.data(), static_cast<int>(reply.size()), &msg) < 0)
        return false;
    for (int i = 0; i < ns_msg_count(msg, ns_s_an); ++i) {
        ns_rr rr;
        if (ns_parserr(&msg, ns_s_an, i, &rr) < 0)
            return false;
        // Records of another type, such as a CNAME leading to the name asked, are passed over. A
        // false from the callback condemns the whole reply.
        if (ns_rr_type(rr) == type && !each(msg, rr))
            return false;
    }
    return true;
}

// Reads a big-endian number byte by byte, so p needs no alignment: 0x01 0x85 gives 389.
std::uint16_t get16(const unsigned char* p)
{
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

// The order matters: a failed question keeps its own status, a broken reply drops even the records
// read before the fault, and a sound reply without usable records becomes none.
template <typename T>
DnsAnswer<T> finish(DnsStatus status, std::vector<T> records, bool parsed)
{
    if (status != DnsStatus::found)
        return {status, {}};
    if (!parsed)
        return {DnsStatus::error, {}};
    if (records.empty())
        return {DnsStatus::none, {}};
    return {DnsStatus::found, std::move(records)};
}

} // namespace

DnsAnswer<SrvRecord> Resolver::srv(const std::string& name, std::chrono::milliseconds limit)
{
    std::vector<unsigned char> reply;
    DnsStatus status = ask(name, ns_t_srv, limit, reply);
    std::vector<SrvRecord> records;
    // Without a reply there is nothing to parse, so parsed is true and finish goes by the status
    // alone.
    bool parsed = status != DnsStatus::found || each_record(reply, ns_t_srv, [&](ns_msg& msg, ns_rr& rr) {
        // Three 16-bit numbers take 6 bytes, and the shortest name, the root, takes 1.
        if (ns_rr_rdlen(rr) < 7)
            return false;
        const unsigned char* data = ns_rr_rdata(rr);
        SrvRecord record;
        record.priority = get16(data);
        record.weight = get16(data + 2);
        record.port = get16(data + 4);
        char target[NS_MAXDNAME];
        // The name may be compressed, pointing back into the message, hence the bounds of the
        // whole message and not of the record.
        if (ns_name_uncompress(ns_msg_base(msg), ns_msg_end(msg), data + 6, target, sizeof target) < 0)
            return false;
        record.target = target;
        if (!record.target.empty() && record.target.back() == '.')
            record.target.pop_back();
        // "." alone: the service is decidedly not offered here.
        if (!record.target.empty())
            records.push_back(record);
        return true;
    });
    // Equal priority and weight keep the order of the reply. Priority/weight pairs 10/5, 0/50,
    // 0/100 come out as 0/100, 0/50, 10/5.
    std::stable_sort(records.begin(), records.end(), [](const SrvRecord& a, const SrvRecord& b) {
        return a.priority != b.priority ? a.priority < b.priority : a.weight > b.weight;
    });
    return finish(status, std::move(records), parsed);
}

DnsAnswer<std::string> Resolver::txt(const std::string& name, std::chrono::milliseconds limit)
{
    std::vector<unsigned char> reply;
    DnsStatus status = ask(name, ns_t_txt, limit, reply);
    std::vector<std::string> records;
    bool parsed = status != DnsStatus::found || each_record(reply, ns_t_txt, [&](ns_msg&, ns_rr& rr) {
        const unsigned char* data = ns_rr_rdata(rr);
        std::size_t size = ns_rr_rdlen(rr), at = 0;
        std::string text;
        // The data is a run of strings, each led by a length byte: 3 "abc" 2 "de" gives "abcde". A
        // length reaching past the record makes the reply invalid.
        while (at < size) {
            std::size_t length = data[at++];
            if (at + length > size)
                return false;
            text.append(reinterpret_cast<const char*>(data + at), length);
            at += length;
        }
        records.push_back(text);
        return true;
    });
    return finish(status, std::move(records), parsed);
}

DnsAnswer<std::string> Resolver::addresses(const std::string& name, std::chrono::milliseconds limit)
{
    std::vector<std::string> records;
    // Status of the A question, which decides the result when neither question yields an address.
    DnsStatus first = DnsStatus::none;
    bool parsed = true;
    for (int type : {ns_t_a, ns_t_aaaa}) {
        std::vector<unsigned char> reply;
        DnsStatus status = ask(name, type, limit, reply);
        if (type == ns_t_a)
            first = status;
        // Stops before another wait, but A addresses already collected are still returned below.
        if (status == DnsStatus::silent)
            break;
        if (status != DnsStatus::found)
            continue;
        parsed &= each_record(reply, type, [&](ns_msg&, ns_rr& rr) {
            char text[INET6_ADDRSTRLEN];
            int family = type == ns_t_a ? AF_INET : AF_INET6;
            std::size_t size = type == ns_t_a ? 4 : 16;
            if (ns_rr_rdlen(rr) != size || !inet_ntop(family, ns_rr_rdata(rr), text, sizeof text))
                return false;
            records.push_back(text);
            return true;
        });
    }
    // Any address read counts as success, even if the other family failed or its reply was broken.
    if (!records.empty())
        return {DnsStatus::found, std::move(records)};
    if (!parsed)
        return {DnsStatus::error, {}};
    // found without records, say a reply holding only a CNAME, is reported as none.
    return {first == DnsStatus::found ? DnsStatus::none : first, {}};
}
