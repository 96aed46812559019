#include "preflight/last_run.h"

#include "common/journal_fields.h"
#include "common/utf8.h"  // message_text
#include "preflight/text.h"  // trimmed_lines

#include <algorithm>
#include <cstring>
#include <grp.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

namespace {

CheckResult make(const char* id, CheckVerdict verdict, std::string detail, std::string advice = "")
{
    return {id, verdict, std::move(detail), std::move(advice)};
}

std::string last_line(const std::string& text)
{
    std::vector<std::string> lines = trimmed_lines(text);
    for (auto line = lines.rbegin(); line != lines.rend(); ++line)
        if (!line->empty())
            return *line;
    return "";
}

std::string field(const JournalFields& entry, const char* name)
{
    auto found = entry.find(name);
    return found == entry.end() ? "" : found->second;
}

} // namespace

bool RunPicker::take(const JournalFields& entry)
{
    const std::string id = field(entry, FIELD_RUN);
    const std::string action = field(entry, FIELD_ACTION);
    if (id.empty() || (action != action_name(Action::join) && action != action_name(Action::remove)))
        return false;
    if (field(entry, FIELD_OUTCOME) == outcome_name(Outcome::refused))
        refused_.insert(id);
    if (refused_.count(id) != 0)
        return false;
    if (run_.empty())
        run_ = id;
    if (id != run_)
        return false;
    started_ = started_ || (entry.count(FIELD_OUTCOME) == 0 && entry.count(FIELD_STAGE) == 0);
    return true;
}

namespace {

// One run's entries, newest first, and what is said of it.
struct RunView {
    const std::string& run;
    const std::vector<const JournalFields*>& entries;
    std::string what;  // "ввод в домен" or "вывод из домена"
    std::string look;  // where its record is
};

// The verdict on a run that recorded no end: still running, or cut off.
CheckResult judge_unended(const RunView& view, bool running, LastRun& last)
{
    // Stages that ended: the newest one tells how far it came.
    for (const JournalFields* entry : view.entries)
        if (last.stage.empty())
            last.stage = field(*entry, FIELD_STAGE);
    if (running)
        return make("last-run", CheckVerdict::ok,
                    view.what + " " + view.run + " выполняется" +
                        (last.stage.empty() ? "" : ", пройден этап " + last.stage));
    last.outcome = outcome_name(Outcome::stopped);
    last.reason = "запуск оборвался, не записав своего окончания (процесс убит или машина выключена)";
    return make("last-run", CheckVerdict::failed,
                "последний " + view.what + " (" + view.run + ") оборвался" +
                    (last.stage.empty() ? " до первого этапа" : " после этапа " + last.stage) +
                    ", не записав своего окончания",
                "Запустите его снова. " + view.look);
}

// The verdict on a run whose end entry `end` says it was stopped.
CheckResult judge_stopped(const RunView& view, const JournalFields& end, LastRun& last)
{
    last.stage = field(end, FIELD_STAGE);
    const std::string signal = field(end, FIELD_SIGNAL);
    last.reason = "прерван" + (signal.empty() ? std::string() : " сигналом " + signal);
    return make("last-run", CheckVerdict::failed,
                "последний " + view.what + " (" + view.run + ") прерван" +
                    (last.stage.empty() ? "" : " на этапе " + last.stage) +
                    (signal.empty() ? "" : " сигналом " + signal),
                "Запустите его снова. " + view.look);
}

// The verdict on a run whose end entry `end` says it failed; the reason
// comes from the failed stage's own entry when there is one.
CheckResult judge_failed(const RunView& view, const JournalFields& end, LastRun& last)
{
    last.stage = field(end, FIELD_FAILED_STAGE);
    const JournalFields* stage = nullptr;
    for (const JournalFields* entry : view.entries)
        if (!stage && !last.stage.empty() && entry != &end && field(*entry, FIELD_STAGE) == last.stage)
            stage = entry;
    const std::string stages = stage ? field(*stage, FIELD_STAGES) : "";
    if (stage)
        last.reason = last_line(field(*stage, FIELD_STDERR));
    if (stage && last.reason.empty())
        last.reason = last_line(field(*stage, FIELD_STDOUT));
    if (last.reason.empty() && !last.stage.empty())
        last.reason = "команда «" + field(end, FIELD_FAILED_COMMAND) + "» завершилась с кодом " +
                      field(end, FIELD_FAILED_STATUS);
    if (last.reason.empty())
        last.reason = field(end, "MESSAGE");
    return make("last-run", CheckVerdict::failed,
                "последний " + view.what + " (" + view.run + ") не удался" +
                    (last.stage.empty() ? "" : " на этапе " + last.stage + (stages.empty() ? "" : " из " + stages)) +
                    ": " + last.reason,
                "Устраните причину и запустите его снова. " + view.look);
}

} // namespace

CheckResult judge_last_run(const std::vector<JournalFields>& newest_first, bool running, LastRun& last)
{
    last = {};
    RunPicker picker;
    std::vector<const JournalFields*> entries;
    for (const JournalFields& entry : newest_first)
        if (picker.take(entry))
            entries.push_back(&entry);
    if (entries.empty())
        return make("last-run", CheckVerdict::ok, "в журнале нет записей о вводе в домен или выводе из него");
    last.run = picker.run();
    last.action = field(*entries.front(), FIELD_ACTION);
    for (const JournalFields* entry : entries)  // every stage entry of a run says how many it has
        if (last.stages.empty())
            last.stages = field(*entry, FIELD_STAGES);
    const RunView view = {last.run, entries,
                          last.action == action_name(Action::join) ? "ввод в домен" : "вывод из домена",
                          "Его запись: journalctl " + entry_field(FIELD_RUN, last.run) + "."};
    auto end = std::find_if(entries.begin(), entries.end(), [](const JournalFields* entry) {
        return !field(*entry, FIELD_OUTCOME).empty();
    });
    if (end == entries.end())
        return judge_unended(view, running, last);
    last.outcome = field(**end, FIELD_OUTCOME);
    if (last.outcome == outcome_name(Outcome::success))
        return make("last-run", CheckVerdict::ok,
                    "последний " + view.what + " (" + last.run + ") завершен успешно");
    if (last.outcome == outcome_name(Outcome::stopped))
        return judge_stopped(view, **end, last);
    return judge_failed(view, **end, last);
}

namespace {

// Whether this user may read the system journal: root, or a member of
// a group that journald lets read it.
bool journal_readable()
{
    if (geteuid() == 0)
        return true;
    std::vector<gid_t> groups(static_cast<std::size_t>(std::max(getgroups(0, nullptr), 0)) + 1);
    int count = getgroups(static_cast<int>(groups.size()), groups.data());
    groups.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
    groups.push_back(getegid());
    for (const char* name : {"systemd-journal", "adm", "wheel"}) {
        const group* entry = getgrnam(name);
        if (!entry)
            continue;
        for (gid_t gid : groups)
            if (gid == entry->gr_gid)
                return true;
    }
    return false;
}

// The fields that the last run's verdict reads, of the entry at which
// `journal` stands.
JournalFields entry_at(sd_journal* journal)
{
    static const char* const NAMES[] = {
        FIELD_RUN,    FIELD_ACTION,       FIELD_OUTCOME,        FIELD_STAGE,
        FIELD_STAGES, FIELD_FAILED_STAGE, FIELD_FAILED_COMMAND, FIELD_FAILED_STATUS,
        FIELD_SIGNAL, FIELD_STDERR,       FIELD_STDOUT,         "MESSAGE",
    };
    JournalFields entry;
    for (const char* name : NAMES) {
        const void* data = nullptr;
        std::size_t length = 0;
        if (sd_journal_get_data(journal, name, &data, &length) < 0)
            continue;
        const std::size_t skip = std::strlen(name) + 1;  // "NAME="
        if (length >= skip)
            entry[name].assign(static_cast<const char*>(data) + skip, length - skip);
    }
    return entry;
}

} // namespace

CheckResult check_last_run(bool running, LastRun& last)
{
    if (!journal_readable())
        return make("last-run", CheckVerdict::skipped,
                    "системный журнал читают только root и группы systemd-journal и adm");
    sd_journal* journal = nullptr;
    int rc = sd_journal_open(&journal, SD_JOURNAL_LOCAL_ONLY | SD_JOURNAL_SYSTEM);
    if (rc < 0)
        return make("last-run", CheckVerdict::skipped,
                    std::string("системный журнал не открыть: ") + std::strerror(-rc));
    const std::string ours = entry_field("SYSLOG_IDENTIFIER", RECORD_IDENTIFIER);
    const std::string joins = entry_field(FIELD_ACTION, action_name(Action::join));
    const std::string removals = entry_field(FIELD_ACTION, action_name(Action::remove));
    sd_journal_add_match(journal, ours.c_str(), 0);
    // Any local user may send entries of this shape; only root's are
    // korvana-join's (journald sets _UID itself, so it cannot be forged).
    sd_journal_add_match(journal, "_UID=0", 0);
    sd_journal_add_match(journal, joins.c_str(), 0);
    sd_journal_add_match(journal, removals.c_str(), 0);
    // Enough for the longest run (its stages, its start and its end) and
    // many refused ones after it; a journal of years is not walked.
    constexpr int MOST = 2000;
    // Only the picked run's entries are kept: those of refused and
    // older runs, whatever their size, are not.
    std::vector<JournalFields> entries;
    RunPicker picker;
    sd_journal_seek_tail(journal);
    for (int n = 0; n < MOST && sd_journal_previous(journal) > 0; ++n) {
        JournalFields entry = entry_at(journal);
        if (!picker.take(entry))
            continue;
        entries.push_back(std::move(entry));
        // Once the newest run that was not refused has shown its start,
        // nothing older matters.
        if (n > 0 && picker.started())
            break;
    }
    sd_journal_close(journal);
    CheckResult result = judge_last_run(entries, running, last);
    result.detail = message_text(result.detail);  // journal text: any bytes
    last.reason = message_text(last.reason);
    return result;
}
