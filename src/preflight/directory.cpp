/*
 * Asks a server at a numeric address over LDAP, without signing in, whether it is the platform's
 * directory. probe_directory opens one handle, reads the naming contexts from the root entry and
 * then reads the info values of one context after another until one equals DIRECTORY_MARKER. One
 * end time, fixed at the start, is shared by the searches, and each gets what is left of it. The
 * result fills step by step, so a failure after the root entry was read still leaves answered set.
 */
#include "preflight/directory.h"

#include <chrono>
#include <cstdlib>
#include <ldap.h>
#include <sys/time.h>

const char DIRECTORY_MARKER[] = "IPA V2.0";

namespace {

using Clock = std::chrono::steady_clock;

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

// A base search of `base` for `attribute`; its values, or the LDAP error.
int read_attribute(LDAP* ld, const std::string& base, const char* attribute, Clock::time_point end,
                   std::vector<std::string>& out)
{
    char* attributes[] = {const_cast<char*>(attribute), nullptr};
    timeval limit = left_until(end);
    LDAPMessage* result = nullptr;
    int rc = ldap_search_ext_s(ld, base.c_str(), LDAP_SCOPE_BASE, "(objectClass=*)", attributes, 0,
                               nullptr, nullptr, &limit, 1, &result);
    if (rc == LDAP_SUCCESS)
        out = values(ld, result, attribute);
    // A failed search can still hand back a message, so it is freed whatever rc says.
    if (result)
        ldap_msgfree(result);
    return rc;
}

} // namespace

DirectoryProbe probe_directory(const std::string& address, std::uint16_t port,
                               std::chrono::milliseconds limit)
{
    // Neither ldap.conf nor a .ldaprc in the working folder may redirect or
    // alter the probe.
    setenv("LDAPNOINIT", "1", 1);
    const Clock::time_point end = Clock::now() + limit;
    DirectoryProbe probe;
    const bool v6 = address.find(':') != std::string::npos;
    const std::string uri = "ldap://" + (v6 ? "[" + address + "]" : address) + ":" + std::to_string(port);
    LDAP* ld = nullptr;
    if (ldap_initialize(&ld, uri.c_str()) != LDAP_SUCCESS || !ld) {
        probe.error = "не удалось начать соединение LDAP";
        return probe;
    }
    int version = LDAP_VERSION3;
    ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
    ldap_set_option(ld, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
    // These limits are set before the first search, because libldap connects only when the first
    // request is sent.
    timeval connect_limit = left_until(end);
    ldap_set_option(ld, LDAP_OPT_NETWORK_TIMEOUT, &connect_limit);
    ldap_set_option(ld, LDAP_OPT_TIMEOUT, &connect_limit);

    std::vector<std::string> contexts;
    int rc = read_attribute(ld, "", "namingContexts", end, contexts);
    if (rc != LDAP_SUCCESS) {
        probe.error = rc == LDAP_TIMEOUT       ? "сервер не ответил вовремя"
                      : rc == LDAP_SERVER_DOWN ? "соединение не установлено (сервер не отвечает или порт закрыт)"
                                               : std::string("ошибка LDAP: ") + ldap_err2string(rc);
        ldap_unbind_ext_s(ld, nullptr, nullptr);
        return probe;
    }
    probe.answered = true;
    for (const std::string& context : contexts) {
        // The first context stands as the answer unless a later one carries the marker.
        if (probe.naming_context.empty())
            probe.naming_context = context;
        std::vector<std::string> info;
        // One unreadable context does not end the probe; the next is still tried.
        if (read_attribute(ld, context, "info", end, info) != LDAP_SUCCESS)
            continue;
        for (const std::string& value : info)
            if (value == DIRECTORY_MARKER) {
                probe.marked = true;
                probe.naming_context = context;
            }
        if (probe.marked)
            break;
    }
    ldap_unbind_ext_s(ld, nullptr, nullptr);
    return probe;
}
