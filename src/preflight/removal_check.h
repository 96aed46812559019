#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "common/secret.h"
#include "preflight/check.h"
#include "preflight/local_checks.h"  // Enrolment, FileText

// The removal's pre-flight (korvana-join-check --remove), and the proof that
// the console removal makes before its first stage: whether removal stage 2,
// `ipa host_del`, will be let in. `ipa` reads the server and realm from the
// enrolment file, asks the KDC for a ticket of the service HTTP/SERVER@REALM
// with the ticket in the caller's credentials cache, and then talks to the
// server on TCP 443. The checks are REMOVAL_CHECKS (check.h), in that
// order. Nothing on the machine changes; a service ticket got here is stored in
// the cache it was got with, as `ipa` would store it.

// What the ways out say when no usable ticket is found: kinit, or -u.
extern const char TICKET_WAYS_OUT[];

// The service that `ipa` asks a ticket for: "HTTP/SERVER@REALM", the
// server's name in lower case.
std::string ipa_service(const Enrolment& enrolment);

struct ServiceTicketProbe {
    enum {
        valid,            // the ticket was got (or was in the cache already)
        no_ticket,        // no cache, or no ticket of an account in it
        expired,          // the account's ticket has expired
        unknown_service,  // the KDC does not know the service
        clock_skew,
        silent,           // no answer within the limit (a KDC, DNS, a KCM daemon)
        failed,           // anything else: see `error`
    } outcome = failed;
    std::string cache;   // the cache's full name ("FILE:/tmp/krb5cc_0"), where it was resolved
    std::string client;  // the account whose ticket the cache holds, where known
    std::string error;   // the library's text, for no_ticket and failed
};

// Gets a ticket for `service` with the account's ticket in the credentials
// cache `cache` ("": the default one, as `ipa` finds it: KRB5CCNAME, else
// the machine's Kerberos settings; FILE, KEYRING and KCM caches alike),
// through the machine's own Kerberos settings, as `ipa` will. It runs in a
// child process that is killed at `limit` (and ends by itself soon after,
// should this process go first), so that neither a KDC, nor DNS, nor a
// credentials daemon holds the caller longer: silent then.
ServiceTicketProbe probe_service_ticket(const std::string& cache, const std::string& service,
                                        std::chrono::milliseconds limit);

// "enrolment", from ENROLMENT_FILE's text: ok when it names the domain, the
// host and the server; failed when it is absent (not joined: `ipa` has no
// server to ask), cannot be read, or lacks one of them. `enrolment` receives
// what was read.
CheckResult removal_enrolment(const FileText& file, Enrolment& enrolment);

// "ticket", from a probe of `service`: ok when the ticket was got; else
// failed (skipped and unmeasured when `cut`, the time having run short, and
// the probe silent), naming the cache and the ways out.
CheckResult ticket_verdict(const ServiceTicketProbe& probe, const std::string& service, bool cut = false);

// What a removal brings to prove.
struct RemovalRequest {
    std::optional<std::string> account;   // -u: its password is proven instead of the default cache
    std::optional<Secret> password;       // set only when the account's password is to be proven
    // Why the password is not proven though an account was given (no
    // terminal to ask on, the prompt was cancelled); empty otherwise.
    std::string no_password_reason;
    // The console's private cache ("FILE:/path"), empty for the check: the
    // account's ticket is kept there, and the service ticket then proven
    // from it.
    std::string keep_in;
};

struct RemovalReport {
    Enrolment enrolment;
    CheckReport report;  // report.server: the enrolment's server
};

// korvana-join-check --remove: enrolment; ticket (the default cache's
// service ticket, or with an account its password proven once at the KDC
// that locate_kdc finds); server (TCP 443 of the enrolment's server).
// Bounded like the pre-flight (deadline.h); a check that cannot run for
// want of the enrolment is skipped.
RemovalReport run_removal_checks(const RemovalRequest& request);

// The console's proof before the first removal stage: the enrolment, then
// the ticket: without an account, the service ticket from the default
// cache; with one, its password into request.keep_in and then the service
// ticket from that cache. The first check that is not ok, or nullopt when
// both are.
std::optional<CheckResult> prove_removal_credentials(const RemovalRequest& request);

// The report as one JSON object on one line, like the pre-flight's:
//   {"domain", "host", "server" (each null when not known),
//    "checks": [{"id", "verdict", "detail", "advice"}, ...]}
std::string removal_json(const RemovalReport& report);

// The table for people, in Russian, ending with whether the removal can go
// ahead.
std::string removal_table(const RemovalReport& report);
