#pragma once

#include <chrono>
#include <cstddef>
#include <string>

// The KDC that this machine's Kerberos settings (/etc/krb5.conf) name for a
// realm, read so that no file they pull in can hold the run: neither ours
// nor libkrb5's reading waits on a FIFO or reads /dev/zero for ever.
//
// libkrb5 reads krb5.conf by rules of its own: `include FILE` and
// `includedir FOLDER` at a line's start, the names it takes from such a
// folder, a line buffer of its own (the rest of a line longer than 2047
// bytes is read as a line of its own, and may be an include). Copies of
// the files handed to it would need those rules redone exactly, and any
// rule missed would open the real path again; so the files are looked at
// first, to name what is wrong, and libkrb5 then reads them in a child
// that is killed at the bound, which holds whatever it opens.

// This machine's Kerberos settings.
constexpr char KRB5_CONF[] = "/etc/krb5.conf";

// Includes nested deeper than this are not looked at (a file that
// includes itself would nest for ever; libkrb5 refuses it).
constexpr int MOST_INCLUDE_DEPTH = 8;
// Files beyond this size, all of them together, are a fault.
constexpr std::size_t MOST_KRB5_CONF_SIZE = std::size_t{16} << 20;

// The first fault of the files that libkrb5 reads for the settings at
// `path`: `path` itself and, recursively, what its include and includedir
// lines name (in such a folder, the files whose names libkrb5 takes: only
// letters, digits, '-' and '_', or ending in ".conf" and not starting with
// '.'), in libkrb5's order, each read with read_regular_file. A fault is a
// file that is no regular file (its text holds NOT_REGULAR_FILE and names
// the file and what includes it), a file bigger than MOST_FILE_SIZE, or
// more than MOST_KRB5_CONF_SIZE in all. An absent or unreadable file or
// folder is no fault here: libkrb5 then refuses the settings, as it does
// for any error. "" when none.
std::string krb5_conf_fault(const std::string& path);

// The realm's KDC in the settings at `path`.
struct ConfiguredKdc {
    // The first `kdc` of [realms] REALM, as written ("host", "host:port",
    // "[v6]:port"), or "" when there is none (no file, no such realm, or
    // settings that libkrb5 refuses).
    std::string kdc;
    // Why the settings cannot be used, for people: krb5_conf_fault(), or
    // libkrb5 not done reading them within the limit; "" when they can.
    std::string fault;
};

// krb5_conf_fault(), then, when there is none, libkrb5's own reading of the
// settings (profile_init_flags) in a child (forked_output: call it while
// this program has one thread), killed with its group at `limit`.
ConfiguredKdc configured_kdc(const std::string& path, const std::string& realm, std::chrono::milliseconds limit);
