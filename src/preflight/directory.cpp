#include "preflight/directory.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ldap.h>
#include <mutex>
#include <netdb.h>
#include <openldap.h>  // ldap_init_fd
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

const char DIRECTORY_MARKER[] = "IPA V2.0";
const char DOMAIN_CA_FILE[] = "/etc/ipa/ca.crt";
const char SYSTEM_CA_FILE[] = "/etc/ssl/certs/ca-certificates.crt";

namespace {

using Clock = std::chrono::steady_clock;

// Whether libldap is ready. Never freed: the thread that readies it may
// still be waiting for the system's resolver when the program ends.
struct Library {
    std::mutex mutex;
    std::condition_variable changed;
    bool ready = false;
};

Library& library()
{
    static Library* shared = new Library;
    return *shared;
}

const char LIBRARY_NOT_READY[] = "библиотека LDAP не готова: она ищет имя этой машины через системный резолвер "
                                "(/etc/resolv.conf), и он не ответил вовремя";

bool wait_for_library(Clock::time_point end)
{
    start_directory_library();
    Library& shared = library();
    std::unique_lock<std::mutex> lock(shared.mutex);
    return shared.changed.wait_until(lock, end, [&] { return shared.ready; });
}

// Time already used up gives 1000 microseconds, not zero; 2500000 microseconds left become 2 s and
// 500000 microseconds.
timeval left_until(Clock::time_point end)
{
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(end - Clock::now()).count();
    if (left < 1000)
        left = 1000;  // libldap takes zero as "no limit"
    return {static_cast<time_t>(left / 1000000), static_cast<suseconds_t>(left % 1000000)};
}

// The values of `attribute` in the single entry of `result`.
std::vector<std::string> values(LDAP* ld, LDAPMessage* result, const char* attribute)
{
    std::vector<std::string> out;
    LDAPMessage* entry = ldap_first_entry(ld, result);
    if (!entry)
        return out;
    // The values come with their lengths, so a value is copied whole even if it holds a zero byte.
    berval** vals = ldap_get_values_len(ld, entry, attribute);
    if (!vals)
        return out;
    for (berval** v = vals; *v; ++v)
        out.emplace_back((*v)->bv_val, (*v)->bv_len);
    ldap_value_free_len(vals);
    return out;
}

// A base search of `base` for `attribute` (and `second`, when given); the
// values of each, or the LDAP error.
int read_attribute(LDAP* ld, const std::string& base, const char* attribute, Clock::time_point end,
                   std::vector<std::string>& out, const char* second = nullptr,
                   std::vector<std::string>* second_out = nullptr)
{
    char* attributes[] = {const_cast<char*>(attribute), const_cast<char*>(second), nullptr};
    timeval limit = left_until(end);
    LDAPMessage* result = nullptr;
    int rc = ldap_search_ext_s(ld, base.c_str(), LDAP_SCOPE_BASE, "(objectClass=*)", attributes, 0,
                               nullptr, nullptr, &limit, 1, &result);
    if (rc == LDAP_SUCCESS) {
        out = values(ld, result, attribute);
        if (second)
            *second_out = values(ld, result, second);
    }
    if (result)
        ldap_msgfree(result);
    return rc;
}

// The naming contexts to read, in order: the default one first, when it is
// named, then the others as the server gives them; at most MAX_CONTEXTS.
std::vector<std::string> reading_order(const std::vector<std::string>& contexts,
                                       const std::vector<std::string>& preferred)
{
    std::vector<std::string> order;
    if (!preferred.empty() && !preferred.front().empty())
        order.push_back(preferred.front());
    for (const std::string& context : contexts) {
        if (order.size() >= MAX_CONTEXTS)
            break;
        if (order.empty() || context != order.front())
            order.push_back(context);
    }
    return order;
}

// A libldap handle for ldap://ADDRESS:PORT: LDAP version 3, no referrals
// followed, its connection and each operation bounded by what is left
// until `end`. The caller unbinds it; nullptr when libldap refuses.
LDAP* open_directory(const std::string& address, std::uint16_t port, Clock::time_point end)
{
    const bool v6 = address.find(':') != std::string::npos;
    const std::string uri = "ldap://" + (v6 ? "[" + address + "]" : address) + ":" + std::to_string(port);
    LDAP* ld = nullptr;
    if (ldap_initialize(&ld, uri.c_str()) != LDAP_SUCCESS || !ld)
        return nullptr;
    int version = LDAP_VERSION3;
    ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
    ldap_set_option(ld, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
    timeval connect_limit = left_until(end);
    ldap_set_option(ld, LDAP_OPT_NETWORK_TIMEOUT, &connect_limit);
    ldap_set_option(ld, LDAP_OPT_TIMEOUT, &connect_limit);
    return ld;
}

// Fills in `probe` for a root entry that could not be read with `rc`: why,
// for people, and whether the time ran out (a failure within the last
// moments before `end` counts as that too).
void root_entry_failed(DirectoryProbe& probe, int rc, Clock::time_point end)
{
    probe.timed_out = rc == LDAP_TIMEOUT || Clock::now() + std::chrono::milliseconds(50) >= end;
    probe.error = rc == LDAP_TIMEOUT       ? "сервер не ответил вовремя"
                  : rc == LDAP_SERVER_DOWN ? "соединение не установлено (сервер не отвечает или порт закрыт)"
                                           : std::string("ошибка LDAP: ") + ldap_err2string(rc);
}

// Reads the `info` of each of `order` in turn, until one carries
// DIRECTORY_MARKER or `end` comes; records in `probe` the marked context
// (else the first) and how many were read. A context that cannot be read
// is passed over.
void find_marker(LDAP* ld, const std::vector<std::string>& order, Clock::time_point end, DirectoryProbe& probe)
{
    for (const std::string& context : order) {
        if (probe.naming_context.empty())
            probe.naming_context = context;
        if (Clock::now() >= end)
            return;
        ++probe.read;
        std::vector<std::string> info;
        if (read_attribute(ld, context, "info", end, info) != LDAP_SUCCESS)
            continue;
        if (std::find(info.begin(), info.end(), DIRECTORY_MARKER) != info.end()) {
            probe.marked = true;
            probe.naming_context = context;
            return;
        }
    }
}

} // namespace

void start_directory_library()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // Neither ldap.conf nor a .ldaprc in the working folder may redirect
        // or alter the probe. And glibc's resolver, which libldap uses for
        // this machine's name, tries each server once for a second (its
        // default is 5 s, twice): a dead first server costs that much per
        // name it asks. Set before any thread reads the environment.
        setenv("LDAPNOINIT", "1", 1);
        setenv("RES_OPTIONS", "timeout:1 attempts:1", 1);
        std::thread([] {
            int version = 0;
            ldap_get_option(nullptr, LDAP_OPT_PROTOCOL_VERSION, &version);  // the library's start
            Library& shared = library();
            {
                std::lock_guard<std::mutex> lock(shared.mutex);
                shared.ready = true;
            }
            shared.changed.notify_all();
        }).detach();
    });
}

DirectoryProbe probe_directory(const std::string& address, std::uint16_t port,
                               std::chrono::milliseconds limit)
{
    const Clock::time_point end = Clock::now() + limit;
    DirectoryProbe probe;
    if (!wait_for_library(end)) {
        probe.error = LIBRARY_NOT_READY;
        probe.timed_out = true;
        return probe;
    }
    LDAP* ld = open_directory(address, port, end);
    if (!ld) {
        probe.error = "не удалось начать соединение LDAP";
        return probe;
    }
    std::vector<std::string> contexts, preferred;
    const int rc = read_attribute(ld, "", "namingContexts", end, contexts, "defaultNamingContext", &preferred);
    if (rc == LDAP_SUCCESS) {
        probe.answered = true;
        probe.contexts = contexts.size();
        find_marker(ld, reading_order(contexts, preferred), end, probe);
    } else {
        root_entry_failed(probe, rc, end);
    }
    ldap_unbind_ext_s(ld, nullptr, nullptr);
    return probe;
}

namespace {

// A value of a DN's attribute (RFC 4514): every byte but letters, digits,
// '-', '.' and '_' as \XX, which the standard allows for any byte.
std::string dn_value(const std::string& value)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                           (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_';
        if (plain) {
            out += c;
        } else {
            out += '\\';
            out += hex[byte >> 4];
            out += hex[byte & 15];
        }
    }
    return out;
}

// Whether `end` is so near that a failure now is the time running out.
bool near(Clock::time_point end)
{
    return Clock::now() + std::chrono::milliseconds(50) >= end;
}

int milliseconds_until(Clock::time_point end)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// A TCP connection to an address, or why there is none.
struct Connection {
    int fd = -1;  // blocking; the caller closes it
    bool timed_out = false;
    std::string error;
};

// Waits until `end` for the connection that the non-blocking `fd` is
// making: 0 once made, else its error (ETIMEDOUT when the time ran out).
int wait_connected(int fd, Clock::time_point end)
{
    pollfd wait = {fd, POLLOUT, 0};
    int ready;
    while ((ready = poll(&wait, 1, milliseconds_until(end))) < 0 && errno == EINTR) {
    }
    if (ready <= 0)
        return ready == 0 ? ETIMEDOUT : errno;
    int error = 0;
    socklen_t size = sizeof error;
    return getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 ? error : errno;
}

Connection connect_within(const std::string& address, std::uint16_t port, Clock::time_point end)
{
    Connection connection;
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found) {
        connection.error = "не адрес: " + address;
        return connection;
    }
    const int fd = socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int error = fd < 0 ? errno : connect(fd, found->ai_addr, found->ai_addrlen) == 0 ? 0 : errno;
    freeaddrinfo(found);
    if (error == EINPROGRESS)
        error = wait_connected(fd, end);
    if (error != 0) {
        if (fd >= 0)
            close(fd);
        connection.timed_out = error == ETIMEDOUT;
        connection.error = error == ETIMEDOUT      ? "сервер не ответил вовремя"
                           : error == ECONNREFUSED ? "соединение не установлено (порт закрыт)"
                                                   : std::string("соединение не установлено: ") + std::strerror(error);
        return connection;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    connection.fd = fd;
    return connection;
}

// Ends every wait for the socket `fd` at `end`, unless destroyed first:
// shut down for reading then, a read that libldap or the TLS library is
// blocked in returns at once (libldap's own limits do not end a TLS
// handshake that the server never answers). Writes still work, for the
// closing unbind.
// The descriptor stays open.
class Cutoff {
public:
    Cutoff(int fd, Clock::time_point end)
        : thread_([this, fd, end] {
            std::unique_lock<std::mutex> lock(mutex_);
            if (!changed_.wait_until(lock, end, [this] { return done_; }))
                shutdown(fd, SHUT_RD);
        })
    {
    }
    ~Cutoff()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    Cutoff(const Cutoff&) = delete;
    Cutoff& operator=(const Cutoff&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
    std::thread thread_;  // last: it uses the members above
};

// SIGPIPE held back on this thread while it lives, and any that a write to
// a socket that the server closed raised meanwhile taken away: a closed
// connection is an error of the exchange, not the end of the program.
class NoSigpipe {
public:
    NoSigpipe()
    {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        sigpending(&before_);
        pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
    }
    ~NoSigpipe()
    {
        if (!sigismember(&before_, SIGPIPE)) {
            const timespec none = {0, 0};
            while (sigtimedwait(&pipe_, nullptr, &none) == SIGPIPE) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    NoSigpipe(const NoSigpipe&) = delete;
    NoSigpipe& operator=(const NoSigpipe&) = delete;

private:
    sigset_t pipe_, before_, old_;
};

// The message of the last operation (the server's, or the TLS library's),
// at most 200 bytes, after ": "; "" when there is none worth saying.
std::string diagnostic(LDAP* ld)
{
    char* message = nullptr;
    std::string out;
    if (ldap_get_option(ld, LDAP_OPT_DIAGNOSTIC_MESSAGE, &message) == LDAP_OPT_SUCCESS && message && *message &&
        std::strcmp(message, "(unknown error code)") != 0)
        out = std::string(": ") + std::string(message).substr(0, 200);
    ldap_memfree(message);
    return out;
}

// LDAP version 3, no referrals, and TLS as the host bind demands it: a
// certificate that verifies against `ca_file`, TLS 1.2 at least, in a TLS
// context of the handle's own. False when that context cannot be made (an
// unreadable `ca_file`).
bool set_tls_options(LDAP* ld, const std::string& ca_file)
{
    int version = LDAP_VERSION3;
    ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
    ldap_set_option(ld, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
    int demand = LDAP_OPT_X_TLS_DEMAND;
    ldap_set_option(ld, LDAP_OPT_X_TLS_REQUIRE_CERT, &demand);
    int minimum = LDAP_OPT_X_TLS_PROTOCOL_TLS1_2;
    ldap_set_option(ld, LDAP_OPT_X_TLS_PROTOCOL_MIN, &minimum);
    if (ldap_set_option(ld, LDAP_OPT_X_TLS_CACERTFILE, ca_file.c_str()) != LDAP_OPT_SUCCESS)
        return false;
    int client = 0;
    return ldap_set_option(ld, LDAP_OPT_X_TLS_NEWCTX, &client) == LDAP_OPT_SUCCESS;
}

// Bounds the next operation (its answer, a TLS handshake) by `end`.
void set_limits(LDAP* ld, Clock::time_point end)
{
    timeval limit = left_until(end);
    ldap_set_option(ld, LDAP_OPT_NETWORK_TIMEOUT, &limit);
    ldap_set_option(ld, LDAP_OPT_TIMEOUT, &limit);
}

// What a StartTLS that ended in `rc` means.
HostBind tls_refused(LDAP* ld, int rc, Clock::time_point end)
{
    HostBind result;
    if (rc == LDAP_TIMEOUT || near(end)) {
        result.outcome = HostBind::silent;
        result.error = "сервер не ответил вовремя";
    } else if (rc > 0) {  // the server's own answer
        result.outcome = HostBind::no_starttls;
        result.error = std::string("сервер отказал в StartTLS: ") + ldap_err2string(rc) + diagnostic(ld);
    } else if (rc == LDAP_CONNECT_ERROR) {
        result.outcome = HostBind::tls_failed;
        result.error = "сеанс TLS не установлен (сертификат сервера не подтвержден или не на его имя)" +
                       diagnostic(ld);
    } else {
        result.error = std::string("ошибка LDAP: ") + ldap_err2string(rc) + diagnostic(ld);
    }
    return result;
}

HostBind bind_over_tls(LDAP* ld, const std::string& dn, const std::string& password, const std::string& ca_file,
                       Clock::time_point end)
{
    HostBind result;
    if (!set_tls_options(ld, ca_file)) {
        result.outcome = HostBind::tls_failed;
        result.error = "сертификаты центра сертификации не прочитаны из " + ca_file;
        return result;
    }
    set_limits(ld, end);
    int rc = ldap_start_tls_s(ld, nullptr, nullptr);
    if (rc != LDAP_SUCCESS)
        return tls_refused(ld, rc, end);
    set_limits(ld, end);
    berval secret;
    secret.bv_val = const_cast<char*>(password.data());
    secret.bv_len = password.size();
    rc = ldap_sasl_bind_s(ld, dn.c_str(), LDAP_SASL_SIMPLE, &secret, nullptr, nullptr, nullptr);
    if (rc == LDAP_SUCCESS) {
        result.outcome = HostBind::accepted;
    } else if (rc == LDAP_INVALID_CREDENTIALS) {
        result.outcome = HostBind::rejected;
    } else if (rc == LDAP_TIMEOUT || near(end)) {
        result.outcome = HostBind::silent;
        result.error = "сервер не ответил вовремя";
    } else {
        result.error = std::string("ошибка LDAP: ") + ldap_err2string(rc) + diagnostic(ld);
    }
    return result;
}

} // namespace

std::string host_entry_dn(const std::string& fqdn, const std::string& domain)
{
    std::string dn = "fqdn=" + dn_value(fqdn) + ",cn=computers,cn=accounts";
    for (std::size_t start = 0; start <= domain.size();) {
        std::size_t dot = domain.find('.', start);
        if (dot == std::string::npos)
            dot = domain.size();
        if (dot > start)
            dn += ",dc=" + dn_value(domain.substr(start, dot - start));
        start = dot + 1;
    }
    return dn;
}

HostBind bind_host_entry(const std::string& address, std::uint16_t port, const std::string& server,
                         const std::string& dn, const std::string& password, const std::string& ca_file,
                         std::chrono::milliseconds limit)
{
    const Clock::time_point end = Clock::now() + limit;
    HostBind result;
    if (password.empty()) {
        // A simple bind with a name and no password is an unauthenticated
        // one (RFC 4513), which a server may grant: it proves nothing.
        result.error = "пустой пароль не проверяется";
        return result;
    }
    if (!wait_for_library(end)) {
        result.outcome = HostBind::silent;
        result.error = LIBRARY_NOT_READY;
        return result;
    }
    const Connection connection = connect_within(address, port, end);
    if (connection.fd < 0) {
        result.outcome = connection.timed_out ? HostBind::silent : HostBind::unreachable;
        result.error = connection.error;
        return result;
    }
    // The server's name, for the certificate's check; the connection is made.
    const std::string url = "ldap://" + server + ":" + std::to_string(port);
    LDAP* ld = nullptr;
    if (ldap_init_fd(connection.fd, LDAP_PROTO_TCP, url.c_str(), &ld) != LDAP_SUCCESS || !ld) {
        close(connection.fd);
        result.error = "не удалось начать соединение LDAP";
        return result;
    }
    NoSigpipe no_sigpipe;
    {
        Cutoff cutoff(connection.fd, end);
        result = bind_over_tls(ld, dn, password, ca_file, end);
    }
    ldap_unbind_ext_s(ld, nullptr, nullptr);  // closes the descriptor
    return result;
}
