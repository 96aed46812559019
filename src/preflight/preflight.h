#pragma once

// src/preflight: the checks of korvana-join-check, and only they: each check
// in its unit (local_checks, resolver, directory, ports, kdc; kdc_place,
// keytab_check, services_check and last_run for --state), the lists of
// their ids (check.h), the runs that order and bound them (here, state.h,
// removal_check.h), their report (report.h) and the command line
// (options.h). What the check shares with korvana-join is in src/common.

#include <optional>
#include <string>

#include "common/secret.h"
#include "preflight/check.h"

// The whole pre-flight: what a join of this machine to DOMAIN as HOST would
// run into, found without changing anything.

struct CheckRequest {
    std::string domain;
    std::string host;                     // short name
    std::optional<std::string> account;   // -u
    std::optional<Secret> password;       // set only when the credentials are to be checked
    // -pc: the password is the one-time password of the host's entry in the
    // directory, proven by a bind as that entry, not an account's.
    bool pc = false;
    // Why the credentials are not checked though an account was given (no
    // terminal to ask on, the prompt was cancelled); empty otherwise.
    std::string no_password_reason;
};

// Runs every check, in the order of PREFLIGHT_CHECKS (check.h). The
// network checks use the machine's resolver settings and are bounded as
// deadline.h says; the local ones read /etc/hosts, /etc/ipa/default.conf,
// PATH and the unit folders. A check that cannot run for want of what an
// earlier one should have found is skipped; so is one that the run's time
// did not reach, or cut short before it could measure anything (its
// `unmeasured` is then set): such a check is never failed. One cut short
// after it measured some of several servers (ipa-server) judges those, and
// names the others with how many they are. With `pc`, the credentials
// check binds to the directory servers that ipa-server found, in their
// order (see bind_host_entry), as HOST.DOMAIN's entry; the CA of
// DOMAIN_CA_FILE when it exists, else SYSTEM_CA_FILE.
CheckReport run_checks(const CheckRequest& request);
