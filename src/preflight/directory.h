#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Two exchanges with a directory server, through OpenLDAP's libldap. The
// probe: an anonymous look at its root entry (namingContexts,
// defaultNamingContext), then the naming contexts' own entries for the
// platform's marker: the defaultNamingContext first when the root entry
// names one, then the others in the server's order, at most MAX_CONTEXTS of
// them; nothing is written and no password is sent. The host bind: a simple
// bind as a host's entry with its one-time password, inside StartTLS only.

// The marker that the platform's directory keeps in the `info` attribute of
// its naming context.
extern const char DIRECTORY_MARKER[];  // "IPA V2.0"

// How many naming contexts are read at most: a root entry that names
// thousands costs no more time.
constexpr std::size_t MAX_CONTEXTS = 8;

struct DirectoryProbe {
    bool answered = false;        // the root entry was read
    bool marked = false;          // a naming context carries DIRECTORY_MARKER
    std::string naming_context;   // the marked one, else the first one
    std::string error;            // why it did not answer, for people
    bool timed_out = false;       // not answered: `limit` ran out first
    std::size_t contexts = 0;     // how many the root entry names
    std::size_t read = 0;         // how many of them were read
};

// Readies libldap on a thread of its own and returns at once. On its first
// use libldap looks up this machine's own name through the system's
// resolver (glibc, /etc/resolv.conf), which no limit of ours bounds and a
// dead first DNS server makes slow: started at the run's start, that
// overlaps the DNS questions. Sets LDAPNOINIT first, and RES_OPTIONS to one
// try of one second per server. Safe to call again.
void start_directory_library();

// Looks at ldap://ADDRESS:PORT (an IPv4 or IPv6 address, never a name:
// name lookups are the resolver's, bounded). Every operation, the connection
// included, ends within `limit`, and so does the wait for libldap to be
// ready (start_directory_library, which this calls when nobody has). libldap
// reads no configuration file (LDAPNOINIT is set before its first use).
DirectoryProbe probe_directory(const std::string& address, std::uint16_t port,
                               std::chrono::milliseconds limit);

// Where the platform keeps its certificate authority on a client. The host
// bind trusts it when it exists (the domain's servers carry certificates of
// their own authority, which the system's store seldom holds), else the
// system's store. libldap reads neither by itself: LDAPNOINIT keeps it from
// ldap.conf, where Debian names the store.
extern const char DOMAIN_CA_FILE[];  // /etc/ipa/ca.crt
extern const char SYSTEM_CA_FILE[];  // /etc/ssl/certs/ca-certificates.crt

// The entry of the host FQDN in DOMAIN's directory, as the join tool binds
// to it: fqdn=FQDN,cn=computers,cn=accounts, then a dc= for each label of
// DOMAIN (empty labels left out). Each value is escaped as RFC 4514 allows
// (every byte but letters, digits, '-', '.' and '_' as \XX), so that no
// name can add or change a component.
std::string host_entry_dn(const std::string& fqdn, const std::string& domain);

struct HostBind {
    enum {
        accepted,     // the server took the password
        rejected,     // invalidCredentials (49): wrong, spent, or no such entry
        no_starttls,  // the server refused StartTLS: the password was not sent
        tls_failed,   // no trusted TLS session (certificate, name): not sent
        unreachable,  // no connection: refused, no route
        silent,       // the server did not answer within the limit
        failed,       // another answer: see `error`
    } outcome = failed;
    std::string error;  // why, for people (not for accepted and rejected)
};

// Connects to ADDRESS:PORT (an address, never a name), asks for StartTLS
// and, once the server's certificate has been verified for the name SERVER
// (the SRV record's target) against the authorities in `ca_file` at TLS
// 1.2 or later, binds as `dn` with
// `password`. The password is sent only inside that TLS session: a server
// that refuses StartTLS, or whose certificate does not verify, never gets
// it. A bind proves a password without changing the entry, so a one-time
// password stays usable. Everything, the connection and the TLS handshake
// included, ends within `limit`; the password is not kept.
HostBind bind_host_entry(const std::string& address, std::uint16_t port, const std::string& server,
                         const std::string& dn, const std::string& password, const std::string& ca_file,
                         std::chrono::milliseconds limit);
