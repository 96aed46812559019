#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "domain_install/machine_lock.h"
#include "domain_install/stage_names.h"  // joined_services
#include "preflight/check.h"
#include "preflight/deadline.h"
#include "preflight/local_checks.h"

// korvana-join-check --state: whether this machine's enrolment works, proven
// with its own key, and what its last join or removal left. Changes nothing
// and needs no options: the domain, host and server come from the
// enrolment. The checks, in this order: enrolment, keytab, clock, services,
// lock, last-run. Bounded like the pre-flight: STEP_LIMIT per network step
// and STATE_LIMIT in all.

// "enrolment", from ENROLMENT_FILE: failed when absent (not joined); warning
// when it cannot be read or names no domain or host (a remnant: nothing can
// be proven from it); ok otherwise. `enrolment` receives what was read.
CheckResult judge_enrolment(const FileText& file, Enrolment& enrolment);

// "services", from what `systemctl is-enabled` and `systemctl is-active`
// printed for `units` (one word a line, in their order; nullopt when
// systemctl could not be run, with `error` saying why). Failed when one is
// not "enabled"; warning when one is enabled but not "active".
CheckResult judge_services(const std::vector<std::string>& units,
                           const std::optional<std::string>& enabled,
                           const std::optional<std::string>& active, const std::string& error);

// "lock", from lock_holder(): ok when free, warning when held (by whom,
// since when).
CheckResult judge_lock(const std::optional<LockHolder>& holder);

// A journal entry of the program: its fields by name.
using JournalFields = std::map<std::string, std::string>;

// What the last join or removal was, for the JSON report; empty texts when
// none is recorded.
struct LastRun {
    std::string run;      // KORVANA_JOIN_RUN
    std::string action;   // join or remove
    std::string outcome;  // success, failed, stopped, or "" when it has no end
    std::string stage;    // the failed or stopped stage, from 1
    std::string reason;   // why it failed, one line
};

// Picks the newest join or removal that was not refused (refused runs
// changed nothing) from a journal's entries, taken newest first. Each entry
// costs a lookup in the refused runs seen, so a journal of thousands of
// refused runs is walked in about as many steps.
class RunPicker {
public:
    // Takes the next older entry; true when it belongs to the picked run.
    bool take(const JournalFields& entry);
    // The picked run's id, or "" while none is.
    const std::string& run() const { return run_; }
    // Whether the picked run's start (an entry with no outcome and no
    // stage) has been taken: nothing older can matter.
    bool started() const { return started_; }

private:
    std::set<std::string> refused_;
    std::string run_;
    bool started_ = false;
};

// "last-run", from the join and removal entries of the journal, newest
// first (refused runs changed nothing and are passed over). Ok when the last
// run succeeded, is still running (`running`: the lock is held), or there
// is none; failed when it failed, was stopped, or has no end entry though
// nothing runs. The reason: the last non-empty line of the failed stage's
// kept standard error, else of its standard output, else the end's message.
CheckResult judge_last_run(const std::vector<JournalFields>& newest_first, bool running, LastRun& last);

// The summary, from the checks by id (the rule in korvana-join-check(8)):
//   busy         the lock is held;
//   not-joined   else, no enrolment;
//   broken       else, the enrolment is a remnant, the keytab failed (no
//                keys, or the KDC rejects them), or the clock failed;
//   half-joined  else, a service is not enabled, or the last run failed;
//   joined       else.
std::string summary_state(const std::vector<CheckResult>& checks);

struct StateReport {
    std::string state;
    Enrolment enrolment;
    LastRun last_run;
    std::vector<CheckResult> checks;

    bool failed() const;
};

// Where the enrolment's realm has its KDC.
struct KdcPlace {
    std::string name;     // as configured
    std::string address;  // empty when it does not resolve
    std::uint16_t port = 88;
    std::string fault;    // why there is no address, in Russian
    bool broken_settings = false;  // the fault is in /etc/krb5.conf's files: every Kerberos program here fails on them
};

// The KDC of `enrolment`'s realm: the first that /etc/krb5.conf names for
// it ("host", "host:port", "[v6]:port"), else the enrolment's server, port
// 88; a name resolved within one step of `deadline`. The state's checks and
// the removal's use it.
KdcPlace locate_kdc(const Enrolment& enrolment, Deadline& deadline);

// Runs every check on this machine: ENROLMENT_FILE, /etc/krb5.conf (the
// realm's KDC, else the enrolment's server, port 88), /etc/krb5.keytab,
// systemctl, the machine lock and the system journal (sd-journal). What
// needs root and cannot be read without it is skipped, saying so.
StateReport run_state();

// The report as one JSON object on one line:
//   {"state", "domain", "host", "server" (each null when not enrolled),
//    "checks": [{"id", "verdict", "detail", "advice"}, ...]}
// where the last-run check also has "run", "action", "outcome", "stage" and
// "reason" when a run is recorded.
std::string state_json(const StateReport& report);

// The table for people, in Russian, ending with the state.
std::string state_table(const StateReport& report);
