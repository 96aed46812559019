#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

// An anonymous look at a directory server with OpenLDAP's libldap: its root
// entry (namingContexts), then each naming context's own entry for the
// platform's marker. Nothing is written and no password is sent.

// The marker that the platform's directory keeps in the `info` attribute of
// its naming context.
extern const char DIRECTORY_MARKER[];  // "IPA V2.0"

struct DirectoryProbe {
    bool answered = false;        // the root entry was read
    bool marked = false;          // a naming context carries DIRECTORY_MARKER
    std::string naming_context;   // the marked one, else the first one
    std::string error;            // why it did not answer, for people
};

// Looks at ldap://ADDRESS:PORT (an IPv4 or IPv6 address, never a name:
// name lookups are the resolver's, bounded). Every operation, the connection
// included, ends within `limit`. libldap reads no configuration file
// (LDAPNOINIT is set before its first use).
DirectoryProbe probe_directory(const std::string& address, std::uint16_t port,
                               std::chrono::milliseconds limit);
