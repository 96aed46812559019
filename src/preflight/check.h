#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "common/run_vocabulary.h"  // CheckVerdict, verdict_name
#include "preflight/kdc.h"           // CredentialsProbe

// What one check found, and the checks of each run of korvana-join-check.

// The ids of each run's checks, in the order it runs and reports them: the
// one list of them. They are fixed (other programs read them from the JSON
// reports and the journal); the manual lists them, and the tests hold the
// manual and each run's report to these lists.
extern const std::vector<std::string> PREFLIGHT_CHECKS;  // the join's pre-flight (preflight.h)
extern const std::vector<std::string> STATE_CHECKS;      // --state (state.h)
extern const std::vector<std::string> REMOVAL_CHECKS;    // --remove (removal_check.h)

struct CheckResult {
    std::string id;
    CheckVerdict verdict = CheckVerdict::ok;
    std::string detail;  // what was found, in Russian, one line
    std::string advice;  // what to do, in Russian; empty when all is well
    // Skipped because the run's time ran out before the check could measure
    // what it looks at (its detail then says "не проверено: время проверки
    // вышло"); never set for another verdict.
    bool unmeasured = false;
};

// The whole of a run: the directory server found (empty when none answered
// as one) and every check in the order of its list above.
struct CheckReport {
    std::string server;
    std::vector<CheckResult> checks;

    // Whether any check failed: the program then exits with status 1.
    bool failed() const;

    // How many checks were skipped because the time ran out.
    std::size_t unmeasured() const;
};

// A check of the join's pre-flight that the run's time did not reach, or
// that it cut short before the check could measure anything: skipped and
// unmeasured. Its detail is `what` (which ends in ": ") and then "не
// проверено: время проверки вышло"; its advice says to find the server that
// did not answer in time and to check again.
CheckResult timed_out(const char* id, const std::string& what);

// The clock check's verdict on a KDC whose clock runs `offset` seconds ahead
// of this machine's (behind when negative): failed from 300 s, past which
// Kerberos refuses tickets; a warning above 60 s. The detail is `where`, the
// offset in words, then `note`.
CheckResult clock_verdict(double offset, const std::string& where, const std::string& note = "");

// The verdict on an account's password as the KDC judged it
// (check_kdc_credentials), as check `id`: ok for a ticket, else failed with
// what the KDC said and what to do. The detail begins with `who` ("учетная
// запись admin"); `realm` is named when the KDC does not know the account.
// The join's pre-flight and the removal's share it.
CheckResult credentials_verdict(const char* id, const CredentialsProbe& probe, const std::string& who,
                                const std::string& realm);
