#include "preflight/resolver.h"

#include "common/regular_file.h"
#include "preflight/text.h"

#include <algorithm>
#include <ares.h>
#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// A question's raw answer: the status and, for `found`, the reply.
using RawDone = std::function<void(DnsStatus, const unsigned char*, int)>;

struct Question {
    std::string name;
    int type = 0;
    RawDone done;
    std::vector<bool> tried;  // by server
    bool retried = false;     // the one extra try is used
    bool refused = false;     // a server answered with a failure
    bool tcp = false;         // a try fell back to TCP and got nothing
    std::size_t unanswered = 0;  // tries that timed out or were refused
    bool finished = false;
};

} // namespace

// One try: one question to one server, on a c-ares channel of its own, so
// that what befell it (a timeout, a fallback to TCP) is known to be its.
struct Attempt {
    Resolver::State* state = nullptr;
    Question* question = nullptr;
    std::size_t server = 0;
    ares_channel channel = nullptr;
    bool tcp = false;
    bool ended = false;
};

struct Resolver::State {
    bool library = false;  // ares_library_init succeeded
    bool ready = false;
    int settings = -1;     // the copy of RESOLV_CONF that c-ares reads
    std::string fault;     // why RESOLV_CONF could not be read
    ares_channel base = nullptr;
    std::vector<ares_addr_port_node> servers;
    std::vector<bool> failed;  // let a try go unanswered in this run
    std::optional<std::size_t> answered;  // the server that answered last
    std::vector<std::unique_ptr<Question>> questions;
    std::vector<std::unique_ptr<Attempt>> attempts;
    bool stopping = false;

    void ask(const std::string& name, int type, RawDone done)
    {
        questions.push_back(std::make_unique<Question>());
        Question& q = *questions.back();
        q.name = name;
        q.type = type;
        q.done = std::move(done);
        q.tried.assign(servers.size(), false);
        if (!ready || servers.empty()) {
            finish(q, DnsStatus::error);
            return;
        }
        next(q, false);
    }

    // Sends `q` to the next server to ask, or ends it when none is left.
    void next(Question& q, bool unanswered)
    {
        std::optional<std::size_t> server = untried(q);
        // Every server has let a try go unanswered (this question's, or
        // earlier ones'): a question not yet asked is asked all the same, and
        // one more try follows its own unanswered ones; where an answer is
        // likeliest.
        const bool fresh = std::find(q.tried.begin(), q.tried.end(), true) == q.tried.end();
        if (!server && (fresh || (unanswered && !q.retried)) && !stopping) {
            q.retried = !fresh;
            server = answered ? *answered : 0;
        }
        if (!server || stopping) {
            finish(q, given_up(q));
            return;
        }
        send(q, *server);
    }

    // The first server that has not failed in this run and was not asked
    // `q`, if any.
    std::optional<std::size_t> untried(const Question& q) const
    {
        for (std::size_t i = 0; i < servers.size(); ++i)
            if (!failed[i] && !q.tried[i])
                return i;
        return std::nullopt;
    }

    // What a question that is asked no further says.
    DnsStatus given_up(const Question& q) const
    {
        if (stopping)
            return stopped(q);
        if (q.refused)
            return DnsStatus::error;
        return q.tcp ? DnsStatus::tcp_failed : DnsStatus::silent;
    }

    void send(Question& q, std::size_t server)
    {
        q.tried[server] = true;
        auto attempt = std::make_unique<Attempt>();
        attempt->state = this;
        attempt->question = &q;
        attempt->server = server;
        if (ares_dup(&attempt->channel, base) != ARES_SUCCESS) {
            finish(q, DnsStatus::error);
            return;
        }
        ares_addr_port_node node = servers[server];
        node.next = nullptr;
        ares_set_servers_ports(attempt->channel, &node);
        ares_set_socket_callback(attempt->channel, on_socket, attempt.get());
        Attempt* raw = attempt.get();
        attempts.push_back(std::move(attempt));
        ares_query(raw->channel, q.name.c_str(), ns_c_in, q.type, on_answer, raw);
    }

    // What a question cut short by the limit says: silence is measured
    // once every server has let a whole try go unanswered.
    DnsStatus stopped(const Question& q) const
    {
        if (q.unanswered < servers.size())
            return DnsStatus::unfinished;
        return q.tcp ? DnsStatus::tcp_failed : DnsStatus::silent;
    }

    static int on_socket(ares_socket_t, int type, void* data)
    {
        if (type == SOCK_STREAM)
            static_cast<Attempt*>(data)->tcp = true;
        return ARES_SUCCESS;
    }

    static void on_answer(void* data, int status, int, unsigned char* reply, int length)
    {
        Attempt& attempt = *static_cast<Attempt*>(data);
        attempt.state->ended(attempt, status, reply, length);
    }

    void ended(Attempt& attempt, int status, const unsigned char* reply, int length)
    {
        attempt.ended = true;
        Question& q = *attempt.question;
        if (q.finished)
            return;
        switch (status) {
        case ARES_SUCCESS:
            answered = attempt.server;
            finish(q, DnsStatus::found, reply, length);
            return;
        case ARES_ENODATA:
        case ARES_ENOTFOUND:
            answered = attempt.server;
            finish(q, DnsStatus::none);
            return;
        case ARES_EDESTRUCTION:
        case ARES_ECANCELLED:
            finish(q, stopped(q));
            return;
        case ARES_ETIMEOUT:
        case ARES_ECONNREFUSED:
            ++q.unanswered;
            failed[attempt.server] = true;
            q.tcp = q.tcp || attempt.tcp;
            next(q, true);
            return;
        default:  // SERVFAIL, REFUSED, a reply that is no answer
            q.refused = true;
            next(q, false);
            return;
        }
    }

    void finish(Question& q, DnsStatus status, const unsigned char* reply = nullptr, int length = 0)
    {
        q.finished = true;
        RawDone done = std::move(q.done);
        done(status, reply, length);  // may ask further questions
    }

    bool open() const
    {
        for (const auto& attempt : attempts)
            if (!attempt->ended)
                return true;
        return false;
    }

    void reap()
    {
        for (auto& attempt : attempts)
            if (attempt->ended && attempt->channel) {
                ares_destroy(attempt->channel);
                attempt->channel = nullptr;
            }
        attempts.erase(std::remove_if(attempts.begin(), attempts.end(),
                                      [](const std::unique_ptr<Attempt>& a) { return !a->channel; }),
                       attempts.end());
    }

    // What one poll waits on: the sockets of the open attempts, each with
    // its attempt, and for how long.
    struct Waits {
        std::vector<pollfd> fds;
        std::vector<Attempt*> owners;
        long long timeout = 0;  // milliseconds
    };

    // The sockets that the open attempts wait on, and how long to wait:
    // `left` milliseconds at most, less when an attempt's own timeout comes
    // sooner.
    Waits waits(long long left) const
    {
        Waits out;
        out.timeout = left;
        for (const auto& attempt : attempts) {
            if (attempt->ended)
                continue;
            add_sockets(*attempt, out);
            timeval most = {static_cast<time_t>(out.timeout / 1000),
                            static_cast<suseconds_t>(out.timeout % 1000 * 1000)};
            timeval soonest;
            const timeval* wait = ares_timeout(attempt->channel, &most, &soonest);
            out.timeout = std::min<long long>(out.timeout, wait->tv_sec * 1000LL + (wait->tv_usec + 999) / 1000);
        }
        return out;
    }

    // Adds to `into` each socket of `attempt` with the events its channel
    // waits for.
    static void add_sockets(Attempt& attempt, Waits& into)
    {
        ares_socket_t sockets[ARES_GETSOCK_MAXNUM];
        const int bits = ares_getsock(attempt.channel, sockets, ARES_GETSOCK_MAXNUM);
        for (int k = 0; k < ARES_GETSOCK_MAXNUM; ++k) {
            short events = 0;
            if (ARES_GETSOCK_READABLE(bits, k))
                events |= POLLIN;
            if (ARES_GETSOCK_WRITABLE(bits, k))
                events |= POLLOUT;
            if (events) {
                into.fds.push_back({sockets[k], events, 0});
                into.owners.push_back(&attempt);
            }
        }
    }

    // Lets each socket that poll found ready be served by its channel; the
    // callbacks this runs may add attempts, never remove one.
    static void serve(const Waits& waits)
    {
        for (std::size_t i = 0; i < waits.fds.size(); ++i) {
            const short got = waits.fds[i].revents;
            if (!got)
                continue;
            const bool readable = got & (POLLIN | POLLERR | POLLHUP);
            const bool writable = got & (POLLOUT | POLLERR | POLLHUP);
            ares_process_fd(waits.owners[i]->channel, readable ? waits.fds[i].fd : ARES_SOCKET_BAD,
                            writable ? waits.fds[i].fd : ARES_SOCKET_BAD);
        }
    }

    // Lets the first `count` attempts that are still open see whether their
    // time has run out.
    void expire(std::size_t count)
    {
        for (std::size_t i = 0; i < count; ++i)
            if (!attempts[i]->ended)
                ares_process_fd(attempts[i]->channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
    }

    // Ends every attempt still open and forgets every question; the
    // callbacks that this runs ask nothing more.
    void stop()
    {
        stopping = true;
        for (std::size_t i = 0; i < attempts.size(); ++i) {
            ares_destroy(attempts[i]->channel);
            attempts[i]->channel = nullptr;
        }
        attempts.clear();
        questions.clear();
        stopping = false;
    }

    void run(std::chrono::milliseconds limit)
    {
        const Clock::time_point end = Clock::now() + limit;
        while (open()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            if (left <= 0)
                break;
            Waits waiting = waits(left);
            const int n = poll(waiting.fds.data(), waiting.fds.size(), static_cast<int>(waiting.timeout));
            if (n < 0 && errno != EINTR)
                break;
            const std::size_t count = attempts.size();  // callbacks may add more
            if (n > 0)
                serve(waiting);
            expire(count);
            reap();
        }
        stop();
    }
};

namespace {

// One record of a reply's answer section: its owner as ares_expand_name
// writes it, in lower case (ASCII only), without the final dot; its type;
// its data, which points into the reply.
struct Record {
    std::string owner;
    int type = 0;
    const unsigned char* data = nullptr;
    int size = 0;
};

// A reply's answer section, read; `well_formed` is false for a message that
// ends inside a record or holds a name that cannot be read.
struct AnswerSection {
    bool well_formed = false;
    std::vector<Record> records;
};

// DNS names as they are compared: ASCII letters in lower case, no final dot.
std::string comparable(std::string name)
{
    name = lower(std::move(name));
    if (!name.empty() && name.back() == '.')
        name.pop_back();
    return name;
}

// The name at `at` of `reply` (compression followed, bounded by c-ares),
// and how many bytes it takes there; false when it cannot be read.
bool name_at(const unsigned char* at, const unsigned char* reply, int length, std::string& out, long& taken)
{
    char* name = nullptr;
    if (ares_expand_name(at, reply, length, &name, &taken) != ARES_SUCCESS)
        return false;
    out = name;
    ares_free_string(name);
    return true;
}

unsigned int two_bytes(const unsigned char* at)
{
    return static_cast<unsigned int>(at[0]) << 8 | at[1];
}

AnswerSection answer_section(const unsigned char* reply, int length)
{
    AnswerSection out;
    if (!reply || length < HFIXEDSZ)
        return out;
    const unsigned char* const end = reply + length;
    const unsigned char* at = reply + HFIXEDSZ;
    std::string name;
    long taken = 0;
    for (unsigned int i = two_bytes(reply + 4); i > 0; --i) {  // the questions
        if (!name_at(at, reply, length, name, taken) || end - at < taken + QFIXEDSZ)
            return out;
        at += taken + QFIXEDSZ;
    }
    for (unsigned int i = two_bytes(reply + 6); i > 0; --i) {  // the answers
        Record record;
        if (!name_at(at, reply, length, record.owner, taken) || end - at < taken + RRFIXEDSZ)
            return out;
        at += taken;
        record.owner = comparable(record.owner);
        record.type = static_cast<int>(two_bytes(at));
        const bool internet = two_bytes(at + 2) == ns_c_in;
        record.size = static_cast<int>(two_bytes(at + 8));
        at += RRFIXEDSZ;
        if (end - at < record.size)
            return out;
        record.data = at;
        at += record.size;
        if (internet)
            out.records.push_back(record);
    }
    out.well_formed = true;
    return out;
}

// The name whose records answer a question for `asked` (comparable): the
// end of the CNAME chain that starts there, `asked` itself when there is
// none, nothing when the chain loops, goes on past DNS_CNAME_LIMIT links
// or cannot be read.
std::optional<std::string> chain_end(const AnswerSection& answer, const unsigned char* reply, int length,
                                     const std::string& asked)
{
    std::vector<std::string> seen = {asked};
    for (;;) {
        const auto link = std::find_if(answer.records.begin(), answer.records.end(), [&](const Record& r) {
            return r.type == ns_t_cname && r.owner == seen.back();
        });
        if (link == answer.records.end())
            return seen.back();
        std::string target;
        long taken = 0;
        if (!name_at(link->data, reply, length, target, taken))
            return std::nullopt;
        target = comparable(target);
        if (std::find(seen.begin(), seen.end(), target) != seen.end() || seen.size() > DNS_CNAME_LIMIT)
            return std::nullopt;
        seen.push_back(target);
    }
}

// The records of `type` in `reply` that answer a question for `name`, by
// the rule of resolver.h; those of other owners are named in `foreign`.
// Nothing, and false, for a reply that is no well-formed message.
bool answering(const unsigned char* reply, int length, const std::string& name, int type,
               std::vector<Record>& out, std::vector<std::string>& foreign)
{
    const AnswerSection answer = answer_section(reply, length);
    if (!answer.well_formed)
        return false;
    const std::string asked = comparable(name);
    const std::optional<std::string> end = chain_end(answer, reply, length, asked);
    for (const Record& record : answer.records) {
        if (record.type != type)
            continue;
        if (record.owner == asked || record.owner == end)
            out.push_back(record);
        else if (foreign.size() < DNS_FOREIGN_LIMIT &&
                 std::find(foreign.begin(), foreign.end(), record.owner) == foreign.end())
            foreign.push_back(record.owner);
    }
    return true;
}

// The answer of `records` read with `read`, which takes one record's data
// and gives false when that is malformed.
template <typename T, typename Read>
DnsAnswer<T> read_records(const unsigned char* reply, int length, const std::string& name, int type, Read read)
{
    DnsAnswer<T> out;
    std::vector<Record> records;
    if (!answering(reply, length, name, type, records, out.foreign))
        return {DnsStatus::error, {}, {}};
    for (const Record& record : records)
        if (!read(record, out.records))
            return {DnsStatus::error, {}, {}};
    out.status = !out.records.empty()  ? DnsStatus::found
                 : records.empty() && !out.foreign.empty() ? DnsStatus::foreign
                                                           : DnsStatus::none;
    return out;
}

// A question's answer, when the question got one: read by `read_answer`.
template <typename T, typename ReadAnswer>
DnsAnswer<T> answer_of(DnsStatus status, ReadAnswer read_answer)
{
    if (status != DnsStatus::found)
        return {status, {}, {}};
    return read_answer();
}

} // namespace

DnsAnswer<SrvRecord> srv_answer(const unsigned char* reply, int length, const std::string& name)
{
    // A target "." alone, decidedly not offered here, is left out.
    auto read = [reply, length](const Record& record, std::vector<SrvRecord>& into) {
        std::string target;
        long taken = 0;
        if (record.size < 7 || !name_at(record.data + 6, reply, length, target, taken) || taken != record.size - 6)
            return false;
        if (!target.empty() && target.back() == '.')
            target.pop_back();
        if (!target.empty())
            into.push_back({static_cast<std::uint16_t>(two_bytes(record.data)),
                            static_cast<std::uint16_t>(two_bytes(record.data + 2)),
                            static_cast<std::uint16_t>(two_bytes(record.data + 4)), target});
        return true;
    };
    DnsAnswer<SrvRecord> out = read_records<SrvRecord>(reply, length, name, ns_t_srv, read);
    std::stable_sort(out.records.begin(), out.records.end(), [](const SrvRecord& a, const SrvRecord& b) {
        return a.priority != b.priority ? a.priority < b.priority : a.weight > b.weight;
    });
    return out;
}

DnsAnswer<std::string> txt_answer(const unsigned char* reply, int length, const std::string& name)
{
    // One record's strings, each a length byte and its bytes, joined.
    auto read = [](const Record& record, std::vector<std::string>& into) {
        std::string text;
        for (int at = 0; at < record.size;) {
            const int size = record.data[at];
            if (record.size - at - 1 < size)
                return false;
            text.append(reinterpret_cast<const char*>(record.data + at + 1), static_cast<std::size_t>(size));
            at += size + 1;
        }
        into.push_back(text);
        return true;
    };
    return read_records<std::string>(reply, length, name, ns_t_txt, read);
}

DnsAnswer<std::string> address_answer(int type, const unsigned char* reply, int length, const std::string& name)
{
    const int family = type == ns_t_a ? AF_INET : AF_INET6;
    const int size = type == ns_t_a ? 4 : 16;
    auto read = [family, size](const Record& record, std::vector<std::string>& into) {
        char text[INET6_ADDRSTRLEN];
        if (record.size != size || !inet_ntop(family, record.data, text, sizeof text))
            return false;
        into.emplace_back(text);
        return true;
    };
    return read_records<std::string>(reply, length, name, type, read);
}

Resolver::Resolver()
    : state_(new State)
{
    State& s = *state_;
    if (ares_library_init(ARES_LIB_INIT_ALL) != ARES_SUCCESS)
        return;
    s.library = true;
    // c-ares would open /etc/resolv.conf itself and wait on a FIFO there: it
    // reads a copy in memory instead (each channel made from this one reads
    // it again), and, told the lookup order, none of nsswitch.conf,
    // host.conf and svc.conf (which only name lookups use, never ares_query).
    const FileText conf = read_regular_file(RESOLV_CONF);
    if (conf.state == FileText::unreadable) {
        s.fault = std::string(RESOLV_CONF) + ": " + conf.reason;
        return;
    }
    s.settings = sealed_copy(conf.text, "korvana-resolv.conf");
    if (s.settings < 0) {
        s.fault = std::string(RESOLV_CONF) + ": " + std::strerror(errno);
        return;
    }
    std::string settings = copy_path(s.settings), lookups = "b";
    ares_options options = {};
    options.timeout = static_cast<int>(DNS_TRY_LIMIT.count());
    options.tries = 1;  // the retries are this module's, by the rules above
    options.flags = ARES_FLAG_NOSEARCH;
    options.resolvconf_path = settings.data();
    options.lookups = lookups.data();
    if (ares_init_options(&s.base, &options,
                          ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES | ARES_OPT_FLAGS | ARES_OPT_RESOLVCONF |
                              ARES_OPT_LOOKUPS) != ARES_SUCCESS) {
        s.base = nullptr;
        return;
    }
    ares_addr_port_node* list = nullptr;
    if (ares_get_servers_ports(s.base, &list) != ARES_SUCCESS)
        return;
    for (ares_addr_port_node* node = list; node; node = node->next)
        s.servers.push_back(*node);
    ares_free_data(list);
    s.failed.assign(s.servers.size(), false);
    s.ready = true;
}

Resolver::~Resolver()
{
    state_->run(std::chrono::milliseconds{0});
    if (state_->base)
        ares_destroy(state_->base);
    if (state_->library)
        ares_library_cleanup();
    if (state_->settings >= 0)
        close(state_->settings);
}

const std::string& Resolver::fault() const
{
    return state_->fault;
}

std::size_t Resolver::servers() const
{
    return state_->servers.size();
}

void Resolver::run(std::chrono::milliseconds limit)
{
    state_->run(limit);
}

void Resolver::srv(const std::string& name, std::function<void(const DnsAnswer<SrvRecord>&)> done)
{
    state_->ask(name, ns_t_srv, [name, done = std::move(done)](DnsStatus status, const unsigned char* reply, int length) {
        done(answer_of<SrvRecord>(status, [&] { return srv_answer(reply, length, name); }));
    });
}

void Resolver::txt(const std::string& name, std::function<void(const DnsAnswer<std::string>&)> done)
{
    state_->ask(name, ns_t_txt, [name, done = std::move(done)](DnsStatus status, const unsigned char* reply, int length) {
        done(answer_of<std::string>(status, [&] { return txt_answer(reply, length, name); }));
    });
}

void Resolver::addresses(const std::string& name, std::function<void(const DnsAnswer<std::string>&)> done)
{
    // Both answers meet here; the second to come calls `done`.
    struct Pair {
        DnsAnswer<std::string> a, aaaa;
        int left = 2;
    };
    auto pair = std::make_shared<Pair>();
    auto meet = [pair, done = std::move(done)]() {
        if (--pair->left > 0)
            return;
        DnsAnswer<std::string> out;
        out.records = pair->a.records;
        out.records.insert(out.records.end(), pair->aaaa.records.begin(), pair->aaaa.records.end());
        out.foreign = pair->a.foreign;
        for (const std::string& owner : pair->aaaa.foreign)
            if (out.foreign.size() < DNS_FOREIGN_LIMIT &&
                std::find(out.foreign.begin(), out.foreign.end(), owner) == out.foreign.end())
                out.foreign.push_back(owner);
        out.status = !out.records.empty()                 ? DnsStatus::found
                     : pair->a.status != DnsStatus::none ? pair->a.status
                                                          : pair->aaaa.status;
        done(out);
    };
    for (int type : {ns_t_a, ns_t_aaaa}) {
        state_->ask(name, type, [pair, meet, type, name](DnsStatus status, const unsigned char* reply, int length) {
            (type == ns_t_a ? pair->a : pair->aaaa) =
                answer_of<std::string>(status, [&] { return address_answer(type, reply, length, name); });
            meet();
        });
    }
}

std::string unresolved(const DnsAnswer<std::string>& answer)
{
    switch (answer.status) {
    case DnsStatus::none:
    case DnsStatus::error: return " не разрешается";
    case DnsStatus::foreign:
        return ": в ответе DNS-сервера записи только другого имени: " + answer.foreign.front() + " (не приняты)";
    default: return ": DNS-сервер не ответил";
    }
}

std::string first_address(const std::string& name, std::chrono::milliseconds limit, std::string& fault)
{
    unsigned char buffer[sizeof(in6_addr)];
    if (inet_pton(AF_INET, name.c_str(), buffer) == 1 || inet_pton(AF_INET6, name.c_str(), buffer) == 1)
        return name;
    Resolver resolver;
    if (!resolver.fault().empty()) {
        fault = " не разрешить: " + resolver.fault();
        return "";
    }
    DnsAnswer<std::string> answer;
    resolver.addresses(name, [&answer](const DnsAnswer<std::string>& got) { answer = got; });
    resolver.run(limit);
    if (!answer.records.empty())
        return answer.records.front();
    fault = unresolved(answer);
    return "";
}
