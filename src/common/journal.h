#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "common/redact.h"

// The record that every run leaves in the system journal, so that a failed
// join can be diagnosed afterwards (`journalctl -t korvana-join`). A run is
// one join, one removal or one reboot; each of its entries carries the same
// random run id (KORVANA_JOIN_RUN) and says what the run was, who asked for
// it and, for a stage, how it ended and, when it failed, why. The password
// never reaches an entry: stages are recorded in their shown form, what a
// stage wrote is kept redacted (reason_tail), and every field of every entry
// passes the run's Redactor (RunJournal::redact_with).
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

// Where entries go. An entry is a list of "NAME=value" fields; a value may
// hold any bytes, line ends included.
class JournalSink {
public:
    virtual ~JournalSink() = default;
    // Sends one entry. Never throws, and never holds the run: an entry that
    // cannot be delivered at once or within a short bound is lost.
    virtual void send(const std::vector<std::string>& fields) = 0;
};

// A sink that writes the journal's native protocol on a datagram socket of
// its own to `socket_path`. An entry larger than one datagram travels in a
// sealed memory file, so it arrives whole.
//
// It never waits more than 100 ms for one entry, and only once: an entry that
// the journal does not take within that time (its queue is full: it has
// stopped reading) is dropped, and from then on each entry is offered once,
// without waiting, and dropped if not taken. The first loss of that kind is
// told in one line on standard error. Where no journal runs (no socket, or
// no one reading it), entries are dropped silently.
class NativeJournal : public JournalSink {
public:
    explicit NativeJournal(std::string socket_path = "/run/systemd/journal/socket");
    ~NativeJournal() override;
    NativeJournal(const NativeJournal&) = delete;
    NativeJournal& operator=(const NativeJournal&) = delete;

    void send(const std::vector<std::string>& fields) override;

    // How many entries were dropped because the journal did not take them.
    std::size_t dropped() const { return dropped_; }

private:
    bool send_datagram(const std::string& entry, int flags);
    bool send_memfd(const std::string& entry, int flags);

    std::string socket_path_;
    int fd_ = -1;
    bool stalled_ = false;  // a send timed out: no more waiting
    std::size_t dropped_ = 0;
};

// The entry's bytes in the native protocol: "NAME=value\n" for a value
// without a line end, else "NAME\n", its length as 64-bit little-endian,
// the value and "\n".
std::string native_entry(const std::vector<std::string>& fields);

// The system journal (a NativeJournal on the standard socket), shared by the
// whole program.
JournalSink& system_journal();

// A new random 128-bit run id: 32 lower-case hex digits.
std::string new_run_id();

// Who asked for a run, for KORVANA_JOIN_ADMIN: `sudo_user` when set and not
// empty; else the user whose uid `pkexec_uid` gives; else the user of
// `login_uid` (nullopt: unset); else the user of `real_uid`. A uid that
// `user_name` cannot name is given as its number, and so is a `pkexec_uid`
// that is not a number.
std::string admin_name(const char* sudo_user, const char* pkexec_uid,
                       std::optional<uid_t> login_uid, uid_t real_uid);

// admin_name for this process: SUDO_USER, PKEXEC_UID, /proc/self/loginuid
// (4294967295, or none, means unset) and the real uid.
std::string this_admin();

// The last part of `text` that an entry keeps: `redactor.tail(text,
// REASON_KEPT)`, i.e. redacted first, then at most REASON_KEPT bytes that
// begin at a line's start (or, when the last line alone is longer, at a
// character's start); trailing line ends dropped.
std::string reason_tail(std::string_view text, const Redactor& redactor);

// `text` as MESSAGE may hold it: valid UTF-8 on one line. A byte that is not
// part of a valid UTF-8 sequence, and a control character (C0, DEL, and the
// C1 controls U+0080 to U+009F, each of their two bytes), is written as
// "\xNN".
std::string message_text(std::string_view text);

// check: the pre-flight (korvana-join-check); state: its look at an
// enrolment (korvana-join-check --state).
enum class Action { join, remove, reboot, check, state };
enum class FrontEnd { console, wizard };

// What a run acts on, as its stages use it. A join has all three (an absent
// console value is an empty text), `host` its short name; a removal has the
// machine's name as read, which it passes to `ipa host_del`; a reboot has
// none.
struct RunSubject {
    std::optional<std::string> domain;
    std::optional<std::string> account;
    std::optional<std::string> host;
};

// How a stage ended, as a run judges it.
enum class Verdict { passed, tolerated, failed };

// How a run ended. `refused`: it did not start its stages (another run held
// the machine).
enum class Outcome { success, failed, stopped, refused };

// What a stage wrote, as its entry keeps it (reason_tail): empty when not
// kept.
struct StageReason {
    std::string output;  // KORVANA_JOIN_STDOUT
    std::string errors;  // KORVANA_JOIN_STDERR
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

    // KORVANA_JOIN_OUTCOME, KORVANA_JOIN_DURATION_MS (the run's), LOG_INFO for
    // a success and LOG_ERR otherwise, and then `extra` fields as given.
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
    void ended(Outcome outcome, std::size_t stage = 0, const std::string& detail = "",
               int signal = 0, int status = 0, const std::vector<std::string>& extra = {});

    // The end of a run that was refused before anything changed, since
    // another run holds the machine lock (see machine_lock.h): after
    // started(), in place of any stage and of ended().
    // KORVANA_JOIN_OUTCOME=refused, KORVANA_JOIN_HELD_BY_PID and
    // KORVANA_JOIN_HELD_BY_RUN (each when not empty), LOG_WARNING, and
    // `reason` in the message: ended(Outcome::refused, …) with those fields.
    void refused(const std::string& held_by_pid, const std::string& held_by_run,
                 const std::string& reason);

    // One check of a pre-flight run (Action::check) ended: KORVANA_JOIN_CHECK
    // (its id, e.g. "dns-srv"), KORVANA_JOIN_VERDICT (ok, warning, failed or
    // skipped), KORVANA_JOIN_DETAIL (what it found) and KORVANA_JOIN_ADVICE
    // (what to do; absent when empty), with MESSAGE_ID CHECK_ENDED_ID and
    // LOG_ERR for failed, LOG_WARNING for warning, LOG_INFO otherwise. The
    // texts must hold no secret: they are recorded as given.
    void check_ended(const std::string& id, const std::string& verdict, const std::string& detail,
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

// A pre-flight check ended (RunJournal::check_ended).
