#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

// The record that every run leaves in the system journal, so that a failed
// join can be diagnosed afterwards (`journalctl -t korvana-join`). A run is
// one join, one removal or one reboot; each of its entries carries the same
// random run id (KORVANA_JOIN_RUN) and says what the run was, who asked for
// it and, for a stage, how it ended. The password never reaches an entry:
// stages are recorded in their shown form, and no stage's output is kept.
//
// The kinds of entry, each with a MESSAGE_ID of its own that the message
// catalog (korvana-join.catalog) explains:
extern const char RUN_STARTED_ID[];  // fa7260c1204c4a38947785a11471c613
extern const char STAGE_ENDED_ID[];  // 8432bd407faf44d8b1d166ba115a486c
extern const char RUN_ENDED_ID[];    // ecf4fb46c630459ebd5195eb8ab5a987

// Where entries go. An entry is a list of "NAME=value" fields; a value may
// hold any bytes, line ends included.
class JournalSink {
public:
    virtual ~JournalSink() = default;
    // Sends one entry. Never throws; a journal that cannot be reached loses
    // the entry without a word, since the record must never stop a run.
    virtual void send(const std::vector<std::string>& fields) = 0;
};

// The system journal, through libsystemd (sd_journal_sendv). Where no journal
// runs (no socket), entries are dropped silently.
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

enum class Action { join, remove, reboot, check };
enum class FrontEnd { console, wizard };

// What a run acts on, as its stages use it. A join has all three (an absent
// console value is an empty text); a removal has the host that it passes to
// `ipa host_del`, as read; a reboot has none.
struct RunSubject {
    std::optional<std::string> domain;
    std::optional<std::string> account;
    std::optional<std::string> host;
};

// How a stage ended, as a run judges it.
enum class Verdict { passed, tolerated, failed };

// How a run ended.
enum class Outcome { success, failed, stopped };

// The entries of one run, in order: started(), then stage_ended() for every
// stage that ran, then ended(). Each carries the run's common fields:
// SYSLOG_IDENTIFIER=korvana-join, KORVANA_JOIN_RUN, KORVANA_JOIN_ACTION,
// KORVANA_JOIN_FRONT_END, KORVANA_JOIN_ADMIN, the subject's fields
// (KORVANA_JOIN_DOMAIN, _ACCOUNT, _HOST) and, when `run_of` is not empty,
// KORVANA_JOIN_RUN_OF.
class RunJournal {
public:
    // `sink` must outlive this. `admin` defaults to this_admin().
    RunJournal(JournalSink& sink, Action action, FrontEnd front_end, RunSubject subject,
               std::string run_of = "", std::optional<std::string> admin = std::nullopt);

    const std::string& run_id() const { return run_id_; }

    // PRIORITY=6 and a Russian line naming the action, the subject and the
    // admin.
    void started();

    // Stage `number` (from 1) of `count` ended: KORVANA_JOIN_STAGE,
    // KORVANA_JOIN_STAGES, KORVANA_JOIN_COMMAND (`shown`),
    // KORVANA_JOIN_STATUS, KORVANA_JOIN_DURATION_MS, and PRIORITY 6 for a
    // status of 0, 4 for a tolerated failure, 3 otherwise.
    void stage_ended(std::size_t number, std::size_t count, const std::string& shown, int status,
                     std::chrono::milliseconds duration, Verdict verdict);

    // KORVANA_JOIN_OUTCOME and PRIORITY 6 for a success, 3 otherwise. A
    // failure names in its message `detail`: the failed stage's shown line
    // when `stage` (from 1, then also KORVANA_JOIN_FAILED_STAGE) is given,
    // else the reason. A stop gives KORVANA_JOIN_SIGNAL (`signal`) and names
    // the stage it came in.
    void ended(Outcome outcome, std::size_t stage = 0, const std::string& detail = "",
               int signal = 0);

    // The end of a run that was refused before anything changed, since
    // another run holds the machine lock (see machine_lock.h): after
    // started(), in place of any stage and of ended().
    // KORVANA_JOIN_OUTCOME=refused, KORVANA_JOIN_HELD_BY_PID and
    // KORVANA_JOIN_HELD_BY_RUN (each when not empty), PRIORITY=4, and
    // `reason` in the message.
    void refused(const std::string& held_by_pid, const std::string& held_by_run,
                 const std::string& reason);

private:
    std::vector<std::string> common(const char* message_id, int priority) const;

    JournalSink& sink_;
    Action action_;
    FrontEnd front_end_;
    RunSubject subject_;
    std::string run_of_;
    std::string admin_;
    std::string run_id_;

public:
    // One check of a pre-flight run (Action::check) ended: KORVANA_JOIN_CHECK
    // (its id, e.g. "dns-srv"), KORVANA_JOIN_VERDICT (ok, warning, failed or
    // skipped), KORVANA_JOIN_DETAIL (what it found) and KORVANA_JOIN_ADVICE
    // (what to do; absent when empty), with MESSAGE_ID CHECK_ENDED_ID and
    // PRIORITY 3 for failed, 4 for warning, 6 otherwise. The texts must hold
    // no secret: they are recorded as given.
    void check_ended(const std::string& id, const std::string& verdict, const std::string& detail,
                     const std::string& advice);
};

// A pre-flight check ended (RunJournal::check_ended).
extern const char CHECK_ENDED_ID[];  // c070500725e74d9ab092d02500365778
