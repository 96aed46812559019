#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/journal_sender.h"  // JournalSink, NativeJournal
#include "common/redact.h"
#include "common/run_vocabulary.h"  // Action, FrontEnd, Verdict, Outcome, CheckVerdict

// The record that every run leaves in the system journal, so that a failed
// join can be diagnosed afterwards (`journalctl -t korvana-join`). A run is
// one join, one removal or one reboot of korvana-join, or one look of
// korvana-join-check (a pre-flight, --remove or --state: Action::check and
// Action::state, each check an entry of its own, check_ended); a run refused
// before its stages (the machine lock taken, no usable ticket) is one too,
// of a start and an end. Each of its entries carries the same random run id
// (KORVANA_JOIN_RUN) and says what the run was, who asked for it and, for a
// stage, how it ended and, when it failed, why. The password never reaches
// an entry: stages are recorded in their shown form, what a stage wrote is
// kept redacted (reason_tail), and every field of every entry passes the
// run's Redactor (RunJournal::redact_with).
//
// The kinds of entry, each with a MESSAGE_ID of its own that the message
// catalog (korvana-join.catalog) explains:
extern const char RUN_STARTED_ID[];
extern const char STAGE_PASSED_ID[];
extern const char STAGE_TOLERATED_ID[];
extern const char STAGE_FAILED_ID[];
extern const char RUN_ENDED_ID[];
extern const char CHECK_ENDED_ID[];

// The syslog facility of every entry (SYSLOG_FACILITY): LOG_AUTHPRIV. A join
// or a removal changes how the machine authenticates its users, and syslog
// set-ups keep this facility in a log that only administrators read.
extern const int JOURNAL_FACILITY;

// How much of a stage's output an entry keeps (KORVANA_JOIN_STDOUT,
// KORVANA_JOIN_STDERR).
inline constexpr std::size_t REASON_KEPT = 4096;

// The system journal (a NativeJournal on the standard socket that tells, in
// one line on standard error, when the journal stops taking the record:
// tell_journal_stalled), shared by the whole program.
JournalSink& system_journal();

// A new random 128-bit run id: 32 lower-case hex digits.
std::string new_run_id();

// The last part of `text` that an entry keeps: `redactor.tail(text,
// REASON_KEPT, cut)`, i.e. redacted first, then at most REASON_KEPT bytes that
// begin at a line's start (or, when the last line alone is longer, at a
// character's start); trailing line ends dropped. `cut`: `text` is what a
// window kept of a longer output (CommandResult::errors_cut).
std::string reason_tail(std::string_view text, const Redactor& redactor,
                        Redactor::Cut cut = Redactor::Cut::none);

// What a run acts on, as its stages use it. A join has all three (an absent
// console value is an empty text), `host` its short name; a removal has the
// machine's name as read, which it passes to `ipa host_del`; a reboot has
// none.
struct RunSubject {
    std::optional<std::string> domain;
    std::optional<std::string> account;
    std::optional<std::string> host;
};

// What a stage wrote, as its entry keeps it (reason_tail): empty when not
// kept.
struct StageReason {
    std::string output;  // KORVANA_JOIN_STDOUT
    std::string errors;  // KORVANA_JOIN_STDERR
};

// How a run ended, for RunJournal::ended. What each member means depends on
// `outcome` (see there); a member that an outcome does not use stays as is.
// The named makers below build each kind.
struct RunEnd {
    Outcome outcome = Outcome::success;
    std::size_t stage = 0;   // failed or stopped: the stage (from 1); 0: none
    std::string detail;      // the stage's shown line, or the reason
    int signal = 0;          // stopped: the signal
    int status = 0;          // failed at a stage: its status
    std::vector<std::string> extra;  // fields added as given

    static RunEnd success(std::vector<std::string> extra = {})
    {
        RunEnd end;
        end.extra = std::move(extra);
        return end;
    }
    // Stage `stage` (from 1), shown as `shown`, ended with `status`.
    static RunEnd failed_at(std::size_t stage, std::string shown, int status)
    {
        RunEnd end = failed_before(std::move(shown));
        end.stage = stage;
        end.status = status;
        return end;
    }
    // Failed before any stage, or outside them: `reason` (may be empty).
    static RunEnd failed_before(std::string reason, std::vector<std::string> extra = {})
    {
        RunEnd end = success(std::move(extra));
        end.outcome = Outcome::failed;
        end.detail = std::move(reason);
        return end;
    }
    // `signal` came while stage `stage` ran (`shown`: its line), or after
    // stage `stage` ended (`shown` empty; `stage` 0: before any).
    static RunEnd stopped(std::size_t stage, std::string shown, int signal)
    {
        RunEnd end;
        end.outcome = Outcome::stopped;
        end.stage = stage;
        end.detail = std::move(shown);
        end.signal = signal;
        return end;
    }
};

// The entries of one run, in order: started(), then stage_ended() for every
// stage that ran, then ended(). Each carries the run's common fields:
// SYSLOG_IDENTIFIER=korvana-join, SYSLOG_FACILITY, KORVANA_JOIN_RUN,
// KORVANA_JOIN_ACTION, KORVANA_JOIN_FRONT_END, KORVANA_JOIN_ADMIN, the
// subject's KORVANA_JOIN_DOMAIN and KORVANA_JOIN_ACCOUNT, the machine's
// KORVANA_JOIN_HOST (its short name) and KORVANA_JOIN_FQDN (its full name,
// where known) and, when `run_of` is not empty, KORVANA_JOIN_RUN_OF.
//
// The host fields mean the same in every action: a join's (and a check's)
// host name is the short name and its full name is HOST.DOMAIN; a removal's
// name as read, and for a reboot the machine's name (read here), give the
// short name up to the first dot and, when there is a dot, the full name.
class RunJournal {
public:
    // `sink` must outlive this. `admin` defaults to this_admin(). The run's
    // duration is counted from here.
    RunJournal(JournalSink& sink, Action action, FrontEnd front_end, RunSubject subject,
               std::string run_of = "", std::optional<std::string> admin = std::nullopt);

    const std::string& run_id() const { return run_id_; }

    // Every field of every entry sent from now on passes `redactor`
    // (Redactor::redact): a password that reaches a value in any form the
    // redactor reads is hidden there too.
    void redact_with(Redactor redactor) { redactor_ = std::move(redactor); }

    // LOG_INFO and a Russian line naming the action, the subject and the
    // admin.
    void started();

    // Stage `number` (from 1) of `count` ended: KORVANA_JOIN_STAGE,
    // KORVANA_JOIN_STAGES, KORVANA_JOIN_COMMAND (`shown`),
    // KORVANA_JOIN_STATUS, KORVANA_JOIN_DURATION_MS, the non-empty fields of
    // `reason`, and by `verdict` the MESSAGE_ID and priority: passed
    // (LOG_INFO), tolerated (LOG_WARNING), failed (LOG_ERR). A failed or
    // tolerated stage also gives the time window to look at (see ended()).
    void stage_ended(std::size_t number, std::size_t count, const std::string& shown, int status,
                     std::chrono::milliseconds duration, Verdict verdict,
                     const StageReason& reason = {});

    // KORVANA_JOIN_OUTCOME (end.outcome), KORVANA_JOIN_DURATION_MS (the
    // run's), LOG_INFO for a success, LOG_WARNING for a refusal (it changed
    // nothing) and LOG_ERR for a failed or stopped run, and then end.extra's
    // fields as given. The members of `end`, by outcome:
    // KORVANA_JOIN_SINCE and KORVANA_JOIN_UNTIL give the run's time window as
    // journalctl's --since and --until take it ("@SECONDS.MICROSECONDS"):
    // UNTIL is a second after the wall clock's now, SINCE is now less the
    // run's time so far on the monotonic clock. A clock stepped back during
    // the run never inverts them; the window then covers the run's time as
    // the clock now counts it.
    // - failed at stage `stage` (from 1): KORVANA_JOIN_FAILED_STAGE,
    //   KORVANA_JOIN_FAILED_COMMAND (`detail`, the shown line) and
    //   KORVANA_JOIN_FAILED_STATUS (`status`); failed before any stage
    //   (`stage` 0): `detail` is the reason, in the message only;
    // - stopped: KORVANA_JOIN_STAGE (`stage`) and KORVANA_JOIN_SIGNAL
    //   (`signal`); `detail` is the stage's shown line when the signal came
    //   while it ran, empty when it came after it had ended (while no stage
    //   ran), which the message tells apart;
    // - refused: `detail` is the reason, in the message.
    void ended(const RunEnd& end);

    // The end of a run that was refused before anything changed, since
    // another run holds the machine lock (see machine_lock.h): after
    // started(), in place of any stage and of ended().
    // KORVANA_JOIN_OUTCOME=refused, KORVANA_JOIN_HELD_BY_PID and
    // KORVANA_JOIN_HELD_BY_RUN (each when not empty), LOG_WARNING, and
    // `reason` in the message: ended({Outcome::refused, …}) with those fields.
    void refused(const std::string& held_by_pid, const std::string& held_by_run,
                 const std::string& reason);

    // One check of a pre-flight run (Action::check) ended: KORVANA_JOIN_CHECK
    // (its id, e.g. "dns-srv"), KORVANA_JOIN_VERDICT (verdict_name: ok,
    // warning, failed or skipped), KORVANA_JOIN_DETAIL (what it found) and KORVANA_JOIN_ADVICE
    // (what to do; absent when empty), with MESSAGE_ID CHECK_ENDED_ID and
    // LOG_ERR for failed, LOG_WARNING for warning, LOG_INFO otherwise. The
    // texts must hold no secret: they are recorded as given.
    void check_ended(const std::string& id, CheckVerdict verdict, const std::string& detail,
                     const std::string& advice);

private:
    std::vector<std::string> common(const char* message_id, int priority) const;
    void send(std::vector<std::string> fields) const;
    void add_window(std::vector<std::string>& fields) const;

    JournalSink& sink_;
    Action action_;
    FrontEnd front_end_;
    RunSubject subject_;
    std::string run_of_;
    std::string admin_;
    std::string run_id_;
    Redactor redactor_;
    std::optional<std::string> host_, fqdn_;
    std::chrono::steady_clock::time_point began_;
};

