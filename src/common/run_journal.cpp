/*
 * Records one run in the system journal as a series of structured entries: its start, its stages,
 * its checks and its end. The constructor settles what stays the same for the run (its id, host
 * names, admin and starting time), and common() puts that at the head of an entry. The public
 * methods add their own fields and a MESSAGE, then pass the lot to send(), which redacts the
 * values and hands them to the sink. A refused run goes the same way, through ended().
 */
#include "common/run_journal.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <syslog.h>
#include <systemd/sd-id128.h>
#include <unistd.h>

#include "common/admin.h"              // this_admin
#include "common/journal_fields.h"
#include "common/run_journal_texts.h"  // the messages
#include "common/utf8.h"               // message_text

// Each kind of entry has its own MESSAGE_ID, by which a reader of the journal can select it
// whatever its MESSAGE says. Entries already stored keep the old value if one is changed here.
const char RUN_STARTED_ID[] = "fa7260c1204c4a38947785a11471c613";
const char STAGE_PASSED_ID[] = "9dbec893ea354deaa5165f5554002c37";
const char STAGE_TOLERATED_ID[] = "33b281a365da4be29f63e0acc647c56c";
const char STAGE_FAILED_ID[] = "f97febcfac554ca68a9140ab93541f6e";
const char RUN_ENDED_ID[] = "ecf4fb46c630459ebd5195eb8ab5a987";
const char CHECK_ENDED_ID[] = "c070500725e74d9ab092d02500365778";

// syslog.h defines facilities shifted left by three bits, while the journal's SYSLOG_FACILITY
// takes the plain number, so common() shifts it back: 80 becomes 10.
const int JOURNAL_FACILITY = LOG_AUTHPRIV;

// The journal is made on the first call and shared by all later callers; a static local is
// initialised once even when threads race to it.
JournalSink& system_journal()
{
    static NativeJournal journal("/run/systemd/journal/socket", tell_journal_stalled);
    return journal;
}

std::string reason_tail(std::string_view text, const Redactor& redactor, Redactor::Cut cut)
{
    return redactor.tail(text, REASON_KEPT, cut);
}

std::string new_run_id()
{
    sd_id128_t id;
    if (sd_id128_randomize(&id) < 0) {
        // Without the kernel's randomness there is still a run to record;
        // an id unique enough to find it by is better than none.
        const uint64_t parts[2] = {static_cast<uint64_t>(getpid()),
                                   static_cast<uint64_t>(std::time(nullptr))};
        // The two 8-byte numbers, process id and then time, fill the 16 bytes of the id exactly.
        std::memcpy(id.bytes, parts, sizeof id.bytes);
    }
    // Room for 32 hex digits and the closing NUL. The text is copied into the returned string
    // before this array goes out of scope.
    char text[SD_ID128_STRING_MAX];
    return sd_id128_to_string(id, text);
}

namespace {

// The machine's name as the system reports it, or nullopt.
std::optional<std::string> machine_name()
{
    // Zeroed, and offered to gethostname() one byte short, so that the name ends in NUL even if
    // the system cuts it.
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0 || !name[0])
        return std::nullopt;
    return std::string(name);
}

// A time as journalctl's --since and --until take it: "@" and the seconds
// since the epoch, to the microsecond.
std::string journal_time(std::chrono::system_clock::time_point when)
{
    // 1700000000250000 microseconds become `@1700000000.250000`; the zero padding matters, as 5
    // microseconds must read .000005 and not .5.
    const long long micros =
        std::chrono::duration_cast<std::chrono::microseconds>(when.time_since_epoch()).count();
    char text[40];
    std::snprintf(text, sizeof text, "@%lld.%06lld", micros / 1000000, micros % 1000000);
    return text;
}

} // namespace

// A run that began 8 seconds ago, asked at 12:00:10, gets the window 12:00:02 to 12:00:11. It
// opens at the start of the run, also when the entry is about a single stage.
void RunJournal::add_window(std::vector<std::string>& fields) const
{
    // The run's time so far, counted back from the wall clock's now on the
    // monotonic clock, so that a clock stepped back meanwhile (a join tool
    // that synchronises it) cannot invert the window; and a second more for
    // what the system logs in answer to its last stage.
    const auto now = std::chrono::system_clock::now();
    // The cast brings the steady clock's duration to the system clock's own unit, so that `now -
    // took` is still a time point that journal_time() accepts.
    const auto took = std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::steady_clock::now() - began_);
    fields.push_back(entry_field(FIELD_SINCE, journal_time(now - took)));
    fields.push_back(entry_field(FIELD_UNTIL, journal_time(now + std::chrono::seconds(1))));
}

// For a join or a check the names come from the subject alone: `ws1` and `example.test` give the
// full name `ws1.example.test`, and without a host none is recorded. For other actions the
// subject's host is used, or else the machine's own name. The clock for durations and windows
// starts here, not in started().
RunJournal::RunJournal(JournalSink& sink, Action action, FrontEnd front_end, RunSubject subject,
                       std::string run_of, std::optional<std::string> admin)
    : sink_(sink)
    , action_(action)
    , front_end_(front_end)
    , subject_(std::move(subject))
    , run_of_(std::move(run_of))
    , admin_(admin ? std::move(*admin) : this_admin())
    , run_id_(new_run_id())
    , began_(std::chrono::steady_clock::now())
{
    // A check is a join's pre-flight: it names the host as the join would.
    if (action_ == Action::join || action_ == Action::check) {
        // The member is read, not the parameter, which has been moved from by now.
        host_ = subject_.host;
        if (subject_.host && !subject_.host->empty() && subject_.domain && !subject_.domain->empty())
            fqdn_ = *subject_.host + "." + *subject_.domain;
        return;
    }
    std::optional<std::string> name = subject_.host ? subject_.host : machine_name();
    if (!name)
        return;
    // `ws1.example.test` gives host `ws1` and the whole as full name. Without a dot, substr up to
    // npos keeps the whole name as host, and fqdn_ stays unset.
    std::string::size_type dot = name->find('.');
    host_ = name->substr(0, dot);
    if (dot != std::string::npos)
        fqdn_ = *name;
}

// The one way to the sink, so that no entry skips the redaction. It takes its own copy of the
// fields because it rewrites them in place.
void RunJournal::send(std::vector<std::string> fields) const
{
    if (!redactor_.empty()) {
        for (std::string& field : fields) {
            const std::size_t eq = field.find('=');
            // Only what follows the first `=` is redacted: a field's name must survive even if a
            // password happens to match part of it. In `A=b=c` the value is `b=c`.
            if (eq != std::string::npos)
                field.replace(eq + 1, std::string::npos, redactor_.redact(std::string_view(field).substr(eq + 1)));
        }
    }
    sink_.send(fields);
}

// A domain, account or host that is not known is left out rather than sent empty. The caller adds
// MESSAGE and the fields of its own kind of entry.
std::vector<std::string> RunJournal::common(const char* message_id, int priority) const
{
    std::vector<std::string> fields = {
        std::string("MESSAGE_ID=") + message_id,
        "PRIORITY=" + std::to_string(priority),
        "SYSLOG_FACILITY=" + std::to_string(JOURNAL_FACILITY >> 3),
        entry_field("SYSLOG_IDENTIFIER", RECORD_IDENTIFIER),
        entry_field(FIELD_RUN, run_id_),
        entry_field(FIELD_ACTION, action_name(action_)),
        entry_field(FIELD_FRONT_END, front_end_name(front_end_)),
        entry_field(FIELD_ADMIN, admin_),
    };
    if (subject_.domain)
        fields.push_back(entry_field(FIELD_DOMAIN, *subject_.domain));
    if (subject_.account)
        fields.push_back(entry_field(FIELD_ACCOUNT, *subject_.account));
    if (host_)
        fields.push_back(entry_field(FIELD_HOST, *host_));
    if (fqdn_)
        fields.push_back(entry_field(FIELD_FQDN, *fqdn_));
    if (!run_of_.empty())
        fields.push_back(entry_field(FIELD_RUN_OF, run_of_));
    return fields;
}

void RunJournal::started()
{
    std::vector<std::string> fields = common(RUN_STARTED_ID, LOG_INFO);
    fields.push_back("MESSAGE=" + message_text(started_message(action_, subject_, admin_)));
    send(std::move(fields));
}

// The verdict decides both the message id and the priority: passed is info, tolerated a warning,
// anything else an error. `status` is recorded as given and plays no part in that choice.
void RunJournal::stage_ended(std::size_t number, std::size_t count, const std::string& shown,
                             int status, std::chrono::milliseconds duration, Verdict verdict,
                             const StageReason& reason)
{
    const char* id = verdict == Verdict::passed      ? STAGE_PASSED_ID
                     : verdict == Verdict::tolerated ? STAGE_TOLERATED_ID
                                                     : STAGE_FAILED_ID;
    const int priority = verdict == Verdict::passed ? LOG_INFO : verdict == Verdict::tolerated ? LOG_WARNING : LOG_ERR;
    std::vector<std::string> fields = common(id, priority);
    fields.push_back(entry_field(FIELD_STAGE, std::to_string(number)));
    fields.push_back(entry_field(FIELD_STAGES, std::to_string(count)));
    fields.push_back(entry_field(FIELD_COMMAND, shown));
    fields.push_back(entry_field(FIELD_STATUS, std::to_string(status)));
    fields.push_back(entry_field(FIELD_DURATION_MS, std::to_string(duration.count())));
    if (!reason.output.empty())
        fields.push_back(entry_field(FIELD_STDOUT, reason.output));
    if (!reason.errors.empty())
        fields.push_back(entry_field(FIELD_STDERR, reason.errors));
    // Only a stage that went wrong, tolerated or not, carries the time window in which to look for
    // related entries.
    if (verdict != Verdict::passed)
        add_window(fields);
    fields.push_back("MESSAGE=" + message_text(stage_message(number, count, status, verdict, shown)));
    send(std::move(fields));
}

namespace {

// The fields that say how a run ended, by its outcome.
void add_end_fields(std::vector<std::string>& fields, const RunEnd& end)
{
    fields.push_back(entry_field(FIELD_OUTCOME, outcome_name(end.outcome)));
    // A stage of 0 means that no stage was reached: a failure then records only its outcome here,
    // and a stopped run only its outcome and signal. Success and refusal add the outcome alone.
    if (end.outcome == Outcome::failed && end.stage > 0) {
        fields.push_back(entry_field(FIELD_FAILED_STAGE, std::to_string(end.stage)));
        fields.push_back(entry_field(FIELD_FAILED_COMMAND, end.detail));
        fields.push_back(entry_field(FIELD_FAILED_STATUS, std::to_string(end.status)));
    }
    if (end.outcome == Outcome::stopped) {
        if (end.stage > 0)
            fields.push_back(entry_field(FIELD_STAGE, std::to_string(end.stage)));
        fields.push_back(entry_field(FIELD_SIGNAL, std::to_string(end.signal)));
    }
}

} // namespace

// Duration and window are both counted from began_, so they describe the whole run. The duration
// is cut to whole milliseconds, not rounded: 1999.6 becomes 1999.
void RunJournal::ended(const RunEnd& end)
{
    // A refusal changed nothing: a warning, not an error of the machine.
    const int priority = end.outcome == Outcome::success   ? LOG_INFO
                         : end.outcome == Outcome::refused ? LOG_WARNING
                                                           : LOG_ERR;
    std::vector<std::string> fields = common(RUN_ENDED_ID, priority);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - began_);
    add_end_fields(fields, end);
    fields.push_back(entry_field(FIELD_DURATION_MS, std::to_string(took.count())));
    add_window(fields);
    // The extra fields are already in NAME=value form and go in as they are; send() still redacts
    // their values.
    fields.insert(fields.end(), end.extra.begin(), end.extra.end());
    fields.push_back("MESSAGE=" + message_text(ended_message(action_, end)));
    send(std::move(fields));
}

// A check has no stage, duration or window of its own. A verdict other than failed or warning is
// logged as info, and empty advice leaves its field out.
void RunJournal::check_ended(const std::string& id, CheckVerdict verdict, const std::string& detail,
                             const std::string& advice)
{
    const int priority = verdict == CheckVerdict::failed    ? LOG_ERR
                         : verdict == CheckVerdict::warning ? LOG_WARNING
                                                            : LOG_INFO;
    std::vector<std::string> fields = common(CHECK_ENDED_ID, priority);
    fields.push_back(entry_field(FIELD_CHECK, id));
    fields.push_back(entry_field(FIELD_VERDICT, verdict_name(verdict)));
    fields.push_back(entry_field(FIELD_DETAIL, detail));
    if (!advice.empty())
        fields.push_back(entry_field(FIELD_ADVICE, advice));
    fields.push_back("MESSAGE=" + message_text(check_message(id, verdict, detail)));
    send(std::move(fields));
}

// Recorded as the end of a run that did no stage, so it carries RUN_ENDED_ID and a warning's
// priority. The holder's process id and run id are each added only when known.
void RunJournal::refused(const std::string& held_by_pid, const std::string& held_by_run,
                         const std::string& reason)
{
    RunEnd end;
    end.outcome = Outcome::refused;
    end.detail = reason;
    if (!held_by_pid.empty())
        end.extra.push_back(entry_field(FIELD_HELD_BY_PID, held_by_pid));
    if (!held_by_run.empty())
        end.extra.push_back(entry_field(FIELD_HELD_BY_RUN, held_by_run));
    ended(end);
}
