#include "preflight/kdc.h"
#include "preflight/ports.h"

#include "common/regular_file.h"
#include "common/start_up.h"  // wipe

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <krb5/krb5.h>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <profile.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The library's settings, in memory (a profile through profile_init_vtable).
using Settings = std::map<std::vector<std::string>, std::string>;

// Looks up one setting for the profile library: names is a null-terminated path, such as
// libdefaults then rdns, and becomes the map key. PROF_NO_RELATION tells the library that the
// setting is absent, so it uses its default.
long get_values(void* data, const char* const* names, char*** out)
{
    const Settings& settings = *static_cast<const Settings*>(data);
    std::vector<std::string> key;
    for (const char* const* n = names; *n; ++n)
        key.emplace_back(*n);
    auto found = settings.find(key);
    if (found == settings.end())
        return PROF_NO_RELATION;
    // Two zeroed slots: one for the value, one for the null that ends the list. free_values later
    // calls free on both the string and the array, so each must come from malloc's family.
    char** values = static_cast<char**>(std::calloc(2, sizeof *values));
    if (!values)
        return ENOMEM;
    values[0] = strdup(found->second.c_str());
    if (!values[0]) {
        std::free(values);
        return ENOMEM;
    }
    *out = values;
    return 0;
}

void free_values(void*, char** values)
{
    for (char** v = values; v && *v; ++v)
        std::free(*v);
    std::free(values);
}

// Above zero when fd is ready or has an error to report, zero when the time is up, negative when
// poll fails. The time left is worked out again after a signal, so interruptions do not stretch
// the wait; less than one millisecond counts as none.
int wait_for(int fd, short events, Clock::time_point end)
{
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0)
            return 0;
        pollfd p = {fd, events, 0};
        int n = poll(&p, 1, static_cast<int>(left));
        if (n < 0 && errno == EINTR)
            continue;
        return n;
    }
}

// One KDC, one library context, one deadline.
class KdcLink {
public:
    KdcLink(const std::string& realm, const std::string& address, std::uint16_t port,
            std::chrono::milliseconds limit)
        : address_(address)
        , port_(port)
        , end_(Clock::now() + limit)
    {
        // The brackets keep the colons of an IPv6 address apart from the one before the port: ::1
        // and 88 give [::1]:88.
        const std::string v6 = address.find(':') != std::string::npos ? "[" + address + "]" : address;
        settings_ = {
            {{"libdefaults", "default_realm"}, realm},
            {{"libdefaults", "dns_lookup_kdc"}, "false"},
            {{"libdefaults", "dns_lookup_realm"}, "false"},
            {{"libdefaults", "dns_canonicalize_hostname"}, "false"},
            {{"libdefaults", "rdns"}, "false"},
            {{"libdefaults", "forwardable"}, "false"},
            {{"libdefaults", "ticket_lifetime"}, "5m"},
            {{"realms", realm, "kdc"}, v6 + ":" + std::to_string(port)},
        };
        // The callbacks read settings_ through the pointer given below, so settings_ has to live
        // as long as the context. It does: the destructor frees the context before the members go.
        profile_vtable table = {};
        table.minor_ver = 1;
        table.get_values = get_values;
        table.free_values = free_values;
        profile_t profile = nullptr;
        if (profile_init_vtable(&table, &settings_, &profile) != 0)
            return;
        // SECURE: no KRB5_CONFIG, KRB5_TRACE or other variable alters it.
        if (krb5_init_context_profile(profile, KRB5_INIT_CONTEXT_SECURE, &context_) != 0)
            context_ = nullptr;
        profile_release(profile);
        // The hook keeps a pointer to this object, so a link must stay where it was built.
        if (context_)
            krb5_set_kdc_send_hook(context_, send_hook, this);
    }

    ~KdcLink()
    {
        if (context_)
            krb5_free_context(context_);
    }

    krb5_context context() const { return context_; }

    // What the KDC said last, as the hook saw it.
    bool answered() const { return answered_; }
    bool final() const { return final_; }
    krb5_error_code kdc_error() const { return kdc_error_; }
    bool timed() const { return timed_; }
    double offset() const { return offset_; }
    bool silent() const { return silent_; }
    bool tcp_only() const { return tcp_only_; }

    std::string message(krb5_error_code code) const
    {
        if (code == KRB5KRB_ERR_FIELD_TOOLONG && garbled_)
            return "ответ KDC по TCP объявил длину больше 1 МиБ: это не ответ Kerberos";
        const char* text = krb5_get_error_message(context_, code);
        std::string out = text ? text : "";
        krb5_free_error_message(context_, text);
        return out;
    }

private:
    // libkrb5 calls this before it sends. A reply set here takes the place of the network
    // exchange, and an error code ends the attempt.
    static krb5_error_code send_hook(krb5_context, void* data, const krb5_data*, const krb5_data* message,
                                     krb5_data** new_message, krb5_data** new_reply)
    {
        *new_message = nullptr;
        *new_reply = nullptr;
        return static_cast<KdcLink*>(data)->carry(message, new_reply);
    }

    // Sends `message` and hands the reply to the library as if it had
    // received it itself.
    krb5_error_code carry(const krb5_data* message, krb5_data** reply_out)
    {
        if (final_)
            return KRB5_KDC_UNREACH;  // the one try is over
        std::string reply;
        Heard heard = exchange(message, false, reply);
        krb5_data data = {KV5M_DATA, static_cast<unsigned int>(reply.size()), reply.data()};
        // krb5_rd_error decodes only a KRB-ERROR; anything else is a ticket.
        krb5_error* error = nullptr;
        if (heard == Heard::reply && krb5_rd_error(context_, &data, &error) == 0 &&
            error->error + ERROR_TABLE_BASE_krb5 == KRB5KRB_ERR_RESPONSE_TOO_BIG) {
            krb5_free_error(context_, error);
            error = nullptr;
            heard = exchange(message, true, reply);
            data = {KV5M_DATA, static_cast<unsigned int>(reply.size()), reply.data()};
            if (heard == Heard::reply && krb5_rd_error(context_, &data, &error) != 0)
                error = nullptr;
        }
        if (heard != Heard::reply) {
            silent_ = heard == Heard::nothing;
            garbled_ = heard == Heard::garbled;
            // An answer that is no message says nothing of the KDC's time or keys.
            return heard == Heard::nothing ? KRB5_KDC_UNREACH : KRB5KRB_ERR_FIELD_TOOLONG;
        }
        if (error) {
            note_error(*error);
            krb5_free_error(context_, error);
        } else {
            final_ = true;  // a ticket: the password was judged good
        }
        answered_ = true;
        krb5_data* copy = nullptr;
        krb5_error_code rc = krb5_copy_data(context_, &data, &copy);
        if (rc != 0)
            return rc;
        *reply_out = copy;
        return 0;
    }

    // Each error replaces the code and the final_ flag, but only the first one sets the offset. A
    // KDC time of 1000.25 s against 998.75 s here gives +1.5: the KDC is ahead. The local clock is
    // read after the reply came in, so the travel time back is part of the figure.
    void note_error(const krb5_error& error)
    {
        kdc_error_ = static_cast<krb5_error_code>(error.error + ERROR_TABLE_BASE_krb5);
        // Anything but a request for pre-authentication is the KDC's verdict.
        final_ = kdc_error_ != KRB5KDC_ERR_PREAUTH_REQUIRED;
        if (!timed_) {
            timespec now;
            clock_gettime(CLOCK_REALTIME, &now);
            offset_ = (static_cast<double>(error.stime) + error.susec / 1e6) -
                      (static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9);
            timed_ = true;
        }
    }

    // What one exchange brought back.
    enum class Heard {
        reply,    // a message, in `reply`
        nothing,  // no answer within the time
        garbled,  // an answer that cannot be a KDC's message (its length is impossible)
    };

    // One request and its reply: over UDP first, as the library would
    // send it, then, when UDP is refused or gets no answer within a second,
    // over TCP (a four-byte length before each message) until the deadline,
    // since many firewalls let only TCP through. `tcp`: TCP only (the KDC
    // said the answer is too big for UDP).
    Heard exchange(const krb5_data* message, bool tcp, std::string& reply)
    {
        if (!tcp && over(SOCK_DGRAM, message, reply) == Heard::reply)
            return Heard::reply;
        const Heard heard = over(SOCK_STREAM, message, reply);
        tcp_only_ = heard == Heard::reply && !tcp;
        return heard;
    }

    Heard over(int type, const krb5_data* message, std::string& reply)
    {
        sockaddr_storage where;
        socklen_t size = 0;
        int family = socket_address(address_, port_, where, size);
        if (family < 0)
            return Heard::nothing;
        int fd = socket(family, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return Heard::nothing;
        Heard heard = type == SOCK_STREAM ? exchange_tcp(fd, where, size, message, reply)
                                          : exchange_udp(fd, where, size, message, reply);
        close(fd);
        return heard;
    }

    Heard exchange_udp(int fd, const sockaddr_storage& where, socklen_t size, const krb5_data* message,
                       std::string& reply)
    {
        if (connect(fd, reinterpret_cast<const sockaddr*>(&where), size) != 0)
            return Heard::nothing;
        if (send(fd, message->data, message->length, 0) < 0)
            return Heard::nothing;
        std::vector<char> buffer(65536);
        const Clock::time_point end = std::min(end_, Clock::now() + std::chrono::seconds(1));
        while (wait_for(fd, POLLIN, end) > 0) {
            ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
            if (n > 0) {
                reply.assign(buffer.data(), static_cast<std::size_t>(n));
                return Heard::reply;
            }
            if (n < 0 && errno != EINTR && errno != EAGAIN)
                return Heard::nothing;  // refused: nothing listens there
        }
        return Heard::nothing;
    }

    Heard exchange_tcp(int fd, const sockaddr_storage& where, socklen_t size, const krb5_data* message,
                       std::string& reply) const
    {
        if (!connect_by(fd, where, size, end_))
            return Heard::nothing;
        std::string out(4, '\0');
        const uint32_t length = htonl(message->length);
        std::memcpy(&out[0], &length, 4);
        out.append(message->data, message->length);
        if (!send_by(fd, out, end_))
            return Heard::nothing;
        return receive_frame_by(fd, end_, reply);
    }

    // Connects the non-blocking stream `fd` to `where`; false when refused
    // or not done by `end`.
    static bool connect_by(int fd, const sockaddr_storage& where, socklen_t size, Clock::time_point end)
    {
        if (connect(fd, reinterpret_cast<const sockaddr*>(&where), size) == 0)
            return true;
        if (errno != EINPROGRESS || wait_for(fd, POLLOUT, end) <= 0)
            return false;
        int error = 0;
        socklen_t length = sizeof error;
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
        return error == 0;
    }

    // Writes all of `out` to the non-blocking `fd`; false on an error or
    // when the peer has not taken it all by `end`.
    static bool send_by(int fd, const std::string& out, Clock::time_point end)
    {
        for (std::size_t done = 0; done < out.size();) {
            if (wait_for(fd, POLLOUT, end) <= 0)
                return false;
            ssize_t n = send(fd, out.data() + done, out.size() - done, MSG_NOSIGNAL);
            if (n < 0 && errno != EINTR && errno != EAGAIN)
                return false;
            if (n > 0)
                done += static_cast<std::size_t>(n);
        }
        return true;
    }

    // Reads one message framed by its four-byte length from the
    // non-blocking `fd` into `reply`. A peer that stalls or closes before
    // the whole message is `nothing` at `end`; a length above MOST_REPLY is
    // `garbled` at once, nothing of it being read or kept.
    static Heard receive_frame_by(int fd, Clock::time_point end, std::string& reply)
    {
        constexpr std::uint32_t MOST_REPLY = 1u << 20;  // far above any ticket
        std::string in;
        std::size_t want = 4;
        char buffer[16384];
        while (in.size() < want) {
            if (wait_for(fd, POLLIN, end) <= 0)
                return Heard::nothing;
            ssize_t n = recv(fd, buffer, std::min(sizeof buffer, want - in.size()), 0);
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN))
                return Heard::nothing;
            if (n > 0)
                in.append(buffer, static_cast<std::size_t>(n));
            if (want == 4 && in.size() == 4) {
                uint32_t body;
                std::memcpy(&body, in.data(), 4);
                body = ntohl(body);
                if (body > MOST_REPLY)
                    return Heard::garbled;
                want = 4 + body;
            }
        }
        reply = in.substr(4);
        return Heard::reply;
    }

    std::string address_;
    std::uint16_t port_;
    Clock::time_point end_;
    Settings settings_;
    krb5_context context_ = nullptr;
    bool answered_ = false;
    bool final_ = false;
    bool silent_ = false;
    bool tcp_only_ = false;  // the last reply came over TCP, UDP unanswered
    bool garbled_ = false;   // the last answer was no message
    krb5_error_code kdc_error_ = 0;
    bool timed_ = false;
    double offset_ = 0;
};

// An AS request for `client` into a MEMORY cache that is then destroyed,
// or into the cache named `keep_in` when it is not empty, which is then
// kept: with the client's keys from `table` when it is given, else with
// `password`, or with none when that is nullptr (the library then stops at
// the KDC's first refusal). Returns the library's code.
krb5_error_code initial_ticket(krb5_context context, krb5_principal client, const char* password,
                               krb5_keytab table, const std::string& keep_in = "")
{
    krb5_ccache cache = nullptr;
    krb5_get_init_creds_opt* options = nullptr;
    krb5_error_code rc = keep_in.empty() ? krb5_cc_new_unique(context, "MEMORY", nullptr, &cache)
                                         : krb5_cc_resolve(context, keep_in.c_str(), &cache);
    if (rc == 0)
        rc = krb5_get_init_creds_opt_alloc(context, &options);
    if (rc == 0) {
        krb5_get_init_creds_opt_set_out_ccache(context, options, cache);
        krb5_get_init_creds_opt_set_forwardable(options, 0);
        krb5_get_init_creds_opt_set_proxiable(options, 0);
        // A kept ticket serves a run of stages, the first of which may stop
        // services for minutes (systemd gives each 90 s): half an hour.
        if (!keep_in.empty())
            krb5_get_init_creds_opt_set_tkt_life(options, 30 * 60);
        krb5_creds creds;
        std::memset(&creds, 0, sizeof creds);
        rc = table ? krb5_get_init_creds_keytab(context, &creds, client, table, 0, nullptr, options)
                   : krb5_get_init_creds_password(context, &creds, client, password, nullptr, nullptr, 0,
                                                  nullptr, options);
        krb5_free_cred_contents(context, &creds);
    }
    if (options)
        krb5_get_init_creds_opt_free(context, options);
    if (cache && keep_in.empty())
        krb5_cc_destroy(context, cache);
    else if (cache)
        krb5_cc_close(context, cache);
    return rc;
}

// An AS request for `name`@`realm` through `link`; `password` nullptr asks
// without one.
krb5_error_code ask_ticket(KdcLink& link, const std::string& realm, const std::string& name,
                           const char* password, const std::string& keep_in = "")
{
    krb5_context context = link.context();
    krb5_principal client = nullptr;
    krb5_error_code rc = krb5_parse_name_flags(context, name.c_str(), KRB5_PRINCIPAL_PARSE_NO_REALM, &client);
    if (rc != 0)
        return rc;
    rc = krb5_set_principal_realm(context, client, realm.c_str());
    if (rc == 0)
        rc = initial_ticket(context, client, password, nullptr, keep_in);
    krb5_free_principal(context, client);
    return rc;
}

// Waits, until `end`, for no other process to hold a write lock on the
// file open on `fd`, so that the copy read next is not one half written.
// True when free (or when the lock cannot be asked after).
bool unlocked_by(int fd, Clock::time_point end)
{
    for (;;) {
        struct flock lock = {};
        lock.l_type = F_RDLCK;
        lock.l_whence = SEEK_SET;
        if (fcntl(fd, F_OFD_GETLK, &lock) != 0 || lock.l_type == F_UNLCK)
            return true;
        if (Clock::now() >= end)
            return false;
        poll(nullptr, 0, 50);
    }
}

// Into `probe`: the highest key version that `table` holds for `client`
// (0 when none), and, when there is none, no_keys, or unreadable for a
// file that cannot be read whole (its keys are then not all known).
void read_kvno(KdcLink& link, krb5_keytab table, krb5_principal client, KeytabProbe& probe)
{
    krb5_context context = link.context();
    krb5_kt_cursor cursor;
    krb5_error_code rc = krb5_kt_start_seq_get(context, table, &cursor);
    if (rc != 0) {
        probe.outcome = rc == ENOENT || rc == KRB5_KT_END ? KeytabProbe::no_keys : KeytabProbe::unreadable;
        probe.error = link.message(rc);
        return;
    }
    krb5_keytab_entry entry;
    krb5_error_code next;
    while ((next = krb5_kt_next_entry(context, table, &entry, &cursor)) == 0) {
        if (krb5_principal_compare(context, entry.principal, client) && entry.vno > probe.kvno)
            probe.kvno = entry.vno;
        krb5_free_keytab_entry_contents(context, &entry);
    }
    krb5_kt_end_seq_get(context, table, &cursor);
    if (next != KRB5_KT_END) {
        probe.kvno = 0;
        probe.outcome = KeytabProbe::unreadable;
        probe.error = link.message(next);
    } else if (probe.kvno == 0) {
        probe.outcome = KeytabProbe::no_keys;
    }
}

// The KDC's own verdict on a request that the library ended with `rc`,
// not what the library made of a retry that the one-try rule did not send.
krb5_error_code kdc_verdict(const KdcLink& link, krb5_error_code rc)
{
    return rc != 0 && link.final() && link.kdc_error() ? link.kdc_error() : rc;
}

// Whether a request whose verdict is `code` went unanswered.
bool unanswered(const KdcLink& link, krb5_error_code code)
{
    return link.silent() && (!link.answered() || code == KRB5_KDC_UNREACH);
}

// What a verdict of the KDC means for a password and for a keytab's key
// (failed: nothing of its own, the library's text tells).
struct Meaning {
    krb5_error_code code;
    decltype(CredentialsProbe::outcome) password;
    decltype(KeytabProbe::outcome) key;
};

// A key that the KDC does not take shows as a failed pre-authentication, a
// reply that the key cannot decrypt, or a key version the keytab lacks.
const Meaning MEANINGS[] = {
    {KRB5KDC_ERR_PREAUTH_FAILED, CredentialsProbe::wrong_password, KeytabProbe::key_rejected},
    {KRB5KRB_AP_ERR_BAD_INTEGRITY, CredentialsProbe::wrong_password, KeytabProbe::key_rejected},
    {KRB5KRB_AP_ERR_MODIFIED, CredentialsProbe::failed, KeytabProbe::key_rejected},
    {KRB5_KT_KVNONOTFOUND, CredentialsProbe::failed, KeytabProbe::key_rejected},
    {KRB5KDC_ERR_C_PRINCIPAL_UNKNOWN, CredentialsProbe::unknown_account, KeytabProbe::unknown_principal},
    {KRB5KDC_ERR_CLIENT_REVOKED, CredentialsProbe::locked, KeytabProbe::failed},
    {KRB5KDC_ERR_KEY_EXP, CredentialsProbe::expired, KeytabProbe::failed},
    {KRB5KRB_AP_ERR_SKEW, CredentialsProbe::clock_skew, KeytabProbe::clock_skew},
};

// Into `probe` (a CredentialsProbe or KeytabProbe), for a ticket request
// that the library ended with `rc`: valid for 0, silent when unanswered,
// the outcome that MEANINGS' column `column` gives the KDC's verdict, else
// failed with the library's text.
template <typename Probe>
void judge_ticket(const KdcLink& link, krb5_error_code rc, decltype(Probe::outcome) Meaning::*column, Probe& probe)
{
    const krb5_error_code code = kdc_verdict(link, rc);
    if (rc == 0) {
        probe.outcome = Probe::valid;
        return;
    }
    if (unanswered(link, code)) {
        probe.outcome = Probe::silent;
        return;
    }
    probe.outcome = Probe::failed;
    for (const Meaning& meaning : MEANINGS)
        if (meaning.code == code)
            probe.outcome = meaning.*column;
    if (probe.outcome == Probe::failed)
        probe.error = link.message(code);
}

} // namespace

ClockProbe probe_kdc_clock(const std::string& realm, const std::string& address, std::uint16_t port,
                           std::chrono::milliseconds limit)
{
    ClockProbe probe;
    KdcLink link(realm, address, port, limit);
    if (!link.context()) {
        probe.error = "не удалось подготовить библиотеку Kerberos";
        return probe;
    }
    // A name that nobody holds: the KDC answers "unknown client" (or, for a
    // name it knows, "pre-authentication required") with its time, and no
    // account's failure count moves.
    krb5_error_code rc = ask_ticket(link, realm, "korvana-join-check/clock-probe", nullptr);
    if (link.timed()) {
        probe.state = ClockProbe::answered;
        probe.offset = link.offset();
        probe.tcp_only = link.tcp_only();
    } else if (link.silent()) {
        probe.state = ClockProbe::silent;
    } else {
        probe.error = rc ? link.message(rc) : "KDC выдал билет без пароля и не сообщил своё время";
    }
    return probe;
}

CredentialsProbe check_kdc_credentials(const std::string& realm, const std::string& address,
                                       std::uint16_t port, const std::string& account,
                                       const std::string& password, std::chrono::milliseconds limit,
                                       const std::string& keep_in)
{
    CredentialsProbe probe;
    KdcLink link(realm, address, port, limit);
    if (!link.context()) {
        probe.error = "не удалось подготовить библиотеку Kerberos";
        return probe;
    }
    judge_ticket(link, ask_ticket(link, realm, account, password.c_str(), keep_in), &Meaning::password, probe);
    return probe;
}

namespace {

// The keys in `table` proven at the KDC through `link`, into `probe`.
void prove_keys(KdcLink& link, krb5_keytab table, const std::string& principal, KeytabProbe& probe)
{
    krb5_context context = link.context();
    krb5_principal client = nullptr;
    krb5_error_code rc = krb5_parse_name(context, principal.c_str(), &client);
    if (rc != 0) {
        probe.error = link.message(rc);
        return;
    }
    read_kvno(link, table, client, probe);
    if (probe.kvno != 0)
        judge_ticket(link, initial_ticket(context, client, nullptr, table), &Meaning::key, probe);
    krb5_free_principal(context, client);
}

} // namespace

KeytabProbe check_kdc_keytab(const std::string& realm, const std::string& address, std::uint16_t port,
                             const std::string& principal, int keytab, std::chrono::milliseconds limit)
{
    KeytabProbe probe;
    const Clock::time_point end = Clock::now() + limit;
    KdcLink link(realm, address, port, limit);
    if (!link.context()) {
        probe.error = "не удалось подготовить библиотеку Kerberos";
        return probe;
    }
    if (!unlocked_by(keytab, end)) {
        probe.outcome = KeytabProbe::locked;
        return probe;
    }
    FileText file;
    read_regular_fd(keytab, MOST_KEYTAB_SIZE, file);
    if (file.state != FileText::read) {
        probe.outcome = KeytabProbe::unreadable;
        probe.error = file.reason;
        return probe;
    }
    const int copy = sealed_copy(file.text, "korvana-keytab");
    const int error = errno;
    wipe(file.text);  // the keys: the copy is all that is needed
    if (copy < 0) {
        probe.error = std::string("не удалось сделать копию в памяти: ") + std::strerror(error);
        return probe;
    }
    krb5_context context = link.context();
    krb5_keytab table = nullptr;
    krb5_error_code rc = krb5_kt_resolve(context, ("FILE:" + copy_path(copy)).c_str(), &table);
    if (rc == 0) {
        prove_keys(link, table, principal, probe);
        krb5_kt_close(context, table);
    } else {
        probe.error = link.message(rc);
    }
    close(copy);
    return probe;
}
