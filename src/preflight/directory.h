#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// An anonymous look at a directory server with OpenLDAP's libldap: its root
// entry (namingContexts, defaultNamingContext), then the naming contexts'
// own entries for the platform's marker: the defaultNamingContext first
// when the root entry names one, then the others in the server's order, at
// most MAX_CONTEXTS of them. Nothing is written and no password is sent.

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
