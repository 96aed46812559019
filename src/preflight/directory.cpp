#include "preflight/directory.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ldap.h>
#include <mutex>
#include <sys/time.h>
#include <thread>

const char DIRECTORY_MARKER[] = "IPA V2.0";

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

bool wait_for_library(Clock::time_point end)
{
    start_directory_library();
    Library& shared = library();
    std::unique_lock<std::mutex> lock(shared.mutex);
    return shared.changed.wait_until(lock, end, [&] { return shared.ready; });
}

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
        probe.error = "библиотека LDAP не готова: она ищет имя этой машины через системный резолвер "
                      "(/etc/resolv.conf), и он не ответил вовремя";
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
