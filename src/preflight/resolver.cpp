#include "preflight/resolver.h"

#include "common/regular_file.h"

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

template <typename T>
DnsAnswer<T> parsed(DnsStatus status, int rc, std::vector<T> records)
{
    if (status != DnsStatus::found)
        return {status, {}};
    if (rc == ARES_ENODATA || (rc == ARES_SUCCESS && records.empty()))
        return {DnsStatus::none, {}};
    if (rc != ARES_SUCCESS)
        return {DnsStatus::error, {}};
    return {DnsStatus::found, std::move(records)};
}

// The address records of one reply, as text; `rc` is the parser's status.
std::vector<std::string> address_records(int type, const unsigned char* reply, int length, int& rc)
{
    std::vector<std::string> out;
    char text[INET6_ADDRSTRLEN];
    if (type == ns_t_a) {
        ares_addrttl found[64];
        int n = 64;
        rc = ares_parse_a_reply(reply, length, nullptr, found, &n);
        for (int i = 0; rc == ARES_SUCCESS && i < n; ++i)
            if (inet_ntop(AF_INET, &found[i].ipaddr, text, sizeof text))
                out.emplace_back(text);
    } else {
        ares_addr6ttl found[64];
        int n = 64;
        rc = ares_parse_aaaa_reply(reply, length, nullptr, found, &n);
        for (int i = 0; rc == ARES_SUCCESS && i < n; ++i)
            if (inet_ntop(AF_INET6, &found[i].ip6addr, text, sizeof text))
                out.emplace_back(text);
    }
    return out;
}

// The SRV records of one reply, sorted by priority, then by weight (higher
// first), their targets without the final dot; a target "." alone,
// decidedly not offered here, is left out. `rc` is the parser's status.
std::vector<SrvRecord> srv_records(const unsigned char* reply, int length, int& rc)
{
    std::vector<SrvRecord> out;
    ares_srv_reply* list = nullptr;
    rc = ares_parse_srv_reply(reply, length, &list);
    for (ares_srv_reply* r = list; rc == ARES_SUCCESS && r; r = r->next) {
        std::string target = r->host ? r->host : "";
        if (!target.empty() && target.back() == '.')
            target.pop_back();
        if (!target.empty())
            out.push_back({r->priority, r->weight, r->port, target});
    }
    if (list)
        ares_free_data(list);
    std::stable_sort(out.begin(), out.end(), [](const SrvRecord& a, const SrvRecord& b) {
        return a.priority != b.priority ? a.priority < b.priority : a.weight > b.weight;
    });
    return out;
}

} // namespace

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
    state_->ask(name, ns_t_srv, [done = std::move(done)](DnsStatus status, const unsigned char* reply, int length) {
        int rc = ARES_SUCCESS;
        std::vector<SrvRecord> records;
        if (status == DnsStatus::found)
            records = srv_records(reply, length, rc);
        done(parsed(status, rc, std::move(records)));
    });
}

void Resolver::txt(const std::string& name, std::function<void(const DnsAnswer<std::string>&)> done)
{
    state_->ask(name, ns_t_txt, [done = std::move(done)](DnsStatus status, const unsigned char* reply, int length) {
        std::vector<std::string> records;
        int rc = ARES_SUCCESS;
        if (status == DnsStatus::found) {
            ares_txt_ext* list = nullptr;
            rc = ares_parse_txt_reply_ext(reply, length, &list);
            for (ares_txt_ext* r = list; rc == ARES_SUCCESS && r; r = r->next) {
                if (r->record_start || records.empty())
                    records.emplace_back();
                records.back().append(reinterpret_cast<const char*>(r->txt), r->length);
            }
            if (list)
                ares_free_data(list);
        }
        done(parsed(status, rc, std::move(records)));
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
        out.status = !out.records.empty()                 ? DnsStatus::found
                     : pair->a.status != DnsStatus::none ? pair->a.status
                                                          : pair->aaaa.status;
        done(out);
    };
    for (int type : {ns_t_a, ns_t_aaaa}) {
        state_->ask(name, type, [pair, meet, type](DnsStatus status, const unsigned char* reply, int length) {
            int rc = ARES_SUCCESS;
            std::vector<std::string> records;
            if (status == DnsStatus::found)
                records = address_records(type, reply, length, rc);
            (type == ns_t_a ? pair->a : pair->aaaa) = parsed(status, rc, std::move(records));
            meet();
        });
    }
}
