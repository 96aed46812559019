#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// Exchanges with a Kerberos KDC through MIT's libkrb5. The library encodes
// and decodes every message; this module only carries them (UDP, then TCP
// when UDP fails or the answer is too big for it) to the one KDC address
// it is given, within the time it is given, so that the machine's own
// Kerberos settings (/etc/krb5.conf) play no part and a silent KDC costs no
// more than the limit. The library's settings are made in memory; nothing
// is written, and credentials go to a MEMORY cache that is destroyed.

struct ClockProbe {
    enum { answered, silent, failed } state = failed;
    // KDC time minus this machine's time, in seconds (answered only).
    double offset = 0;
    // answered: over TCP, after UDP had gone unanswered.
    bool tcp_only = false;
    std::string error;  // for failed: why, for people
};

// Asks `address` (IPv4 or IPv6) at `port` (the SRV record's, usually 88) for a ticket of a principal that
// does not exist, without pre-authentication: the KDC refuses with an error
// that carries its own time (KRB-ERROR stime and susec), read from the
// reply with krb5_rd_error. No password is involved.
ClockProbe probe_kdc_clock(const std::string& realm, const std::string& address, std::uint16_t port,
                           std::chrono::milliseconds limit);

struct CredentialsProbe {
    enum {
        valid,            // a ticket was issued
        wrong_password,
        unknown_account,
        locked,           // disabled or locked out
        expired,          // the password has expired
        clock_skew,
        silent,           // the KDC did not answer in time
        failed,           // anything else: see `error`
    } outcome = failed;
    std::string error;  // the library's text, for failed
};

// Gets a ticket for ACCOUNT@REALM with `password` from `address` into a
// MEMORY credentials cache, then destroys it; or, when `keep_in` names a
// cache ("FILE:/path"), into that cache, initialised with the account and
// kept for the caller (who destroys it). One try only, for the sake of
// lock-out policies: once the KDC has judged the password, any further
// request the library would make (it retries a refused login at the
// primary KDC) is not sent. The password is not kept.
CredentialsProbe check_kdc_credentials(const std::string& realm, const std::string& address,
                                       std::uint16_t port, const std::string& account,
                                       const std::string& password, std::chrono::milliseconds limit,
                                       const std::string& keep_in = "");

struct KeytabProbe {
    enum {
        valid,              // a ticket was issued with the keytab's key
        no_keys,            // the keytab holds no key of the principal
        unreadable,         // the keytab cannot be read: see `error`
        locked,             // another process held the keytab locked for writing until the limit
        key_rejected,       // the KDC does not take the key (it has another key version)
        unknown_principal,  // the KDC does not know the principal
        clock_skew,
        silent,             // the KDC did not answer in time
        failed,             // anything else: see `error`
    } outcome = failed;
    // The highest key version that the keytab holds for the principal (0
    // when none).
    unsigned kvno = 0;
    std::string error;  // the library's text, for unreadable and failed
};

// The longest keytab read: far above the few keys of a host.
constexpr std::size_t MOST_KEYTAB_SIZE = std::size_t{1} << 20;

// Reads the keys of `principal` (NAME@REALM) from the keytab open on
// `keytab` (a regular file, as open_regular_file opens one; the caller
// keeps and closes it) and gets a ticket with them from `address` into a
// MEMORY credentials cache, then destroys it. libkrb5 never opens the
// keytab's path: it reads a copy of the file in this process's memory (a
// sealed memfd, named by /proc/self/fd), taken once no other process
// holds the file locked for writing, so that nothing it opens can make it
// wait. Bounded by `limit` like the other exchanges, the wait for a writer
// included; the KDC's first verdict decides (no retry at another KDC). A
// keytab longer than MOST_KEYTAB_SIZE is unreadable.
KeytabProbe check_kdc_keytab(const std::string& realm, const std::string& address, std::uint16_t port,
                             const std::string& principal, int keytab, std::chrono::milliseconds limit);
