#pragma once

#include <optional>
#include <string>
#include <vector>

#include "preflight/check.h"
#include "preflight/last_run.h"      // LastRun
#include "preflight/local_checks.h"  // Enrolment

// korvana-join-check --state: whether this machine's enrolment works, proven
// with its own key, and what its last join or removal left. Changes nothing
// and needs no options: the domain, host and server come from the
// enrolment. The checks, in the order of STATE_CHECKS, each in its unit:
// enrolment and lock (local_checks.h), keytab and clock (keytab_check.h, at
// the KDC that kdc_place.h finds), services (services_check.h), last-run
// (last_run.h). Bounded like the pre-flight: STEP_LIMIT per network step
// and STATE_LIMIT in all.

// The summary, from the checks by id (the rule in korvana-join-check(8)):
//   busy         the lock is held;
//   not-joined   else, no enrolment;
//   broken       else, the enrolment is a remnant, the keytab failed (no
//                keys, or the KDC rejects them), or the clock failed;
//   half-joined  else, a service is not enabled, or the last run failed;
//   joined       else.
std::string summary_state(const std::vector<CheckResult>& checks);

// The join that --state -c DOMAIN [-d HOST] asks about: whether the
// enrolment is that one (enrolled_as).
struct AskedJoin {
    std::string domain;
    std::string host;  // the short name
    bool matches = false;
};

struct StateReport {
    std::string state;
    Enrolment enrolment;
    LastRun last_run;
    std::vector<CheckResult> checks;
    std::optional<AskedJoin> asked;  // set by the caller, after run_state()

    bool failed() const;
};

// Runs every check on this machine: ENROLMENT_FILE, /etc/krb5.conf (the
// realm's KDC, else the enrolment's server, port 88), /etc/krb5.keytab,
// systemctl, the machine lock and the system journal (sd-journal). What
// needs root and cannot be read without it is skipped, saying so; so are
// the keytab, clock and services of a machine whose enrolment is not ok.
StateReport run_state();

// The report as one JSON object on one line:
//   {"state", "domain", "host", "server" (each null when not enrolled),
//    "matches" (asked: true or false; null when no join was asked about),
//    "checks": [{"id", "verdict", "detail", "advice"}, ...]}
// where the last-run check also has "run", "action", "outcome", "stage",
// "stages" (each number null when not recorded) and "reason" when a run is
// recorded.
std::string state_json(const StateReport& report);

// The table for people, in Russian: a heading that names the host and the
// domain, the checks' rows (report_rows), when a join was asked about
// whether the enrolment is that one, and "Итог: " with the state.
std::string state_table(const StateReport& report);
