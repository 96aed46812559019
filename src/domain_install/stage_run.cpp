#include "domain_install/stage_run.h"

#include "domain_install/machine_lock.h"
#include "common/start_up.h"

#include <algorithm>
#include <chrono>
#include <string_view>

extern char** environ;

void StageObserver::starting(std::size_t, std::size_t, const Stage&) {}
void StageObserver::passed(std::size_t, std::size_t) {}

bool tolerated(Tolerance tolerance, const Stage& stage, const CommandResult& result)
{
    if (tolerance != Tolerance::server_answer)
        return false;
    const bool exited = result.status >= 1 && result.status <= 128;
    std::string_view output = result.output;
    // A stopped run ends whatever the verdict: its end is read, as for the record.
    if (result.stop_signal != 0 && output.size() > RECORD_WINDOW)
        output.remove_prefix(output.size() - RECORD_WINDOW);
    return exited && stage.join && output.find("server = ") != std::string_view::npos;
}

// One long line that fills the window is judged by the same end as whole.
static_assert(RECORD_WINDOW >= LINE_EXAMINED, "the record window holds what the redactor examines of a line");
// After a stop signal the runner keeps at least the window.
static_assert(RECORD_WINDOW <= STOPPED_OUTPUT_KEPT, "a stopped stage's output holds its record window");

namespace {

constexpr std::size_t NONE = std::string_view::npos;

// The passwords with a line end, as the redactor looks for them across
// lines: as given, and with CR LF line ends.
std::vector<std::string> spanning_forms(const std::vector<std::string>& secrets)
{
    std::vector<std::string> forms;
    for (const std::string& secret : secrets) {
        if (secret.find('\n') == std::string::npos)
            continue;
        std::string crlf;
        for (char c : secret) {
            if (c == '\n')
                crlf += '\r';
            crlf += c;
        }
        forms.push_back(secret);
        forms.push_back(crlf);
    }
    return forms;
}

// Where an occurrence of `secret` in `text` that begins before `at` and ends
// after it ends; NONE when there is none.
std::size_t end_across(std::string_view text, std::size_t at, std::string_view secret)
{
    if (secret.size() < 2 || at == 0)
        return NONE;
    // Any occurrence within these bounds begins before `at` and ends after it.
    const std::size_t from = at >= secret.size() - 1 ? at - (secret.size() - 1) : 0;
    const std::size_t to = std::min(text.size(), at + secret.size() - 1);
    const std::size_t found = text.substr(from, to - from).find(secret);
    return found == NONE ? NONE : from + found + secret.size();
}

} // namespace

std::string_view record_window(std::string_view text, const std::vector<std::string>& secrets)
{
    if (text.size() <= RECORD_WINDOW)
        return text;
    std::size_t start = text.size() - RECORD_WINDOW;
    std::size_t end = text.size();
    while (end > start && (text[end - 1] == '\n' || text[end - 1] == '\r'))
        --end;
    const std::string_view kept = text.substr(0, end);
    if (text[start - 1] != '\n') {
        // Inside a line: from the next one, when the window holds one.
        const std::size_t newline = kept.find('\n', start);
        if (newline != NONE)
            start = newline + 1;
    }
    // A password with a line end that reaches across the start would be
    // hidden only with its beginning: the lines it reaches go too.
    const std::vector<std::string> spanning = spanning_forms(secrets);
    for (bool moved = true; moved && start < end;) {
        moved = false;
        for (const std::string& secret : spanning) {
            const std::size_t reach = end_across(kept, start, secret);
            if (reach == NONE)
                continue;
            const std::size_t newline = kept.find('\n', reach - 1);
            start = newline == NONE ? end : newline + 1;
            moved = true;
            break;
        }
    }
    return kept.substr(std::min(start, end));
}

namespace {

// One run of a stage list as run_stages makes it: how each stage's end is
// recorded, and how the run ends.
class ListRun {
public:
    ListRun(const RunPlan& plan, const Redactor& redactor, RunJournal& record, void (*stop)(int),
            std::size_t count)
        : plan_(plan), redactor_(redactor), record_(record), stop_(stop), count_(count)
    {
        outcome.run_id = record.run_id();
    }

    // A stop signal that came while no stage ran (between stages, while the
    // echo waited): the run ends as stopped after stage `ended` (from 1; 0:
    // none). Returns whether it did.
    bool stopped_between(std::size_t ended)
    {
        const int sig = stop_signal_seen();
        if (sig == 0)
            return false;
        record_.ended(RunEnd::stopped(ended, "", sig));
        end_recorded_run();
        stop_(sig);
        outcome.failed = ended;
        return true;
    }

    // What the record keeps of `text`, a stage's output: the reason_tail of
    // its record_window. A window that begins after the start of `text`, or
    // text that the runner had already cut (`cut`), starts with a line that
    // may hold the rest of a password whose start is gone: the redactor is
    // told so.
    // Of output that was not read to its end (`unfinished`), the part of a
    // line it ends in is left out; when that part is longer than
    // RECORD_WINDOW, all of it is, as finding where it begins could take a
    // scan of gigabytes.
    std::string kept_reason(std::string_view text, bool cut, bool unfinished = false) const
    {
        if (unfinished) {
            const std::size_t from = text.size() > RECORD_WINDOW ? text.size() - RECORD_WINDOW : 0;
            const std::size_t end = text.substr(from).rfind('\n');
            text = end == std::string_view::npos ? std::string_view() : text.substr(0, from + end + 1);
        }
        const std::string_view window = record_window(text, plan_.secrets);
        const bool cut_here = cut || window.data() != text.data();
        return reason_tail(window, redactor_, cut_here ? Redactor::Cut::at_start : Redactor::Cut::none);
    }

    // Records how stage `index` (from 0) ended; when that ends the run
    // (stopped, or failed and not tolerated), records the run's end too and
    // returns true.
    bool ended_run(std::size_t index, const Stage& stage, const CommandResult& result,
                   std::chrono::milliseconds took)
    {
        const Verdict verdict = result.status == 0                            ? Verdict::passed
                                : tolerated(plan_.tolerance, stage, result) ? Verdict::tolerated
                                                                            : Verdict::failed;
        StageReason reason;
        if (verdict != Verdict::passed)
            reason = {kept_reason(result.output, false, result.output_unfinished),
                      kept_reason(result.errors, result.errors_cut)};
        record_.stage_ended(index + 1, count_, stage.shown, result.status, took, verdict, reason);
        if (result.stop_signal != 0) {
            // Recorded here, after the stage has ended, never from a handler.
            record_.ended(RunEnd::stopped(index + 1, stage.shown, result.stop_signal));
            end_recorded_run();
            stop_(result.stop_signal);
            outcome.failed = index;
            return true;
        }
        if (verdict == Verdict::failed) {
            record_.ended(RunEnd::failed_at(index + 1, stage.shown, result.status));
            finish();
            outcome.failed = index;
            return true;
        }
        return false;
    }

    // Every stage passed or was tolerated.
    void succeeded()
    {
        record_.ended(RunEnd::success());
        finish();
    }

    RunResult outcome;

private:
    // Closes the recorded run; a stop signal that came as its end was
    // recorded is acted on now.
    void finish()
    {
        if (const int sig = end_recorded_run())
            stop_(sig);
    }

    const RunPlan& plan_;
    const Redactor& redactor_;
    RunJournal& record_;
    void (*stop_)(int);
    std::size_t count_;
};

} // namespace

RunResult run_stages(const RunPlan& plan, const std::vector<Stage>& stages, const Runner& run,
                     StageObserver& observer, JournalSink& journal, void (*stop)(int))
{
    const Redactor redactor(plan.secrets);
    if (!redactor.empty())
        mask_environment(environ, redactor);
    RunJournal record(journal, plan.action, plan.front_end, plan.subject, plan.run_of);
    record.redact_with(redactor);
    const std::size_t count = stages.size();
    ListRun list(plan, redactor, record, stop, count);
    // From before the start entry: a stop signal from now on is recorded.
    begin_recorded_run();
    record.started();
    if (plan.lock)
        plan.lock->note_run(record.run_id());

    for (std::size_t index = 0; index < count; ++index) {
        const Stage& stage = stages[index];
        if (list.stopped_between(index))
            return list.outcome;
        observer.starting(index, count, stage);
        if (list.stopped_between(index))  // the echo may have waited for it
            return list.outcome;
        const auto began = std::chrono::steady_clock::now();
        const CommandResult result = run(stage.command);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - began);
        if (list.ended_run(index, stage, result, took))
            return list.outcome;
        observer.passed(index, count);
    }
    if (!list.stopped_between(count))
        list.succeeded();
    return list.outcome;
}

void run_reboot(FrontEnd front_end, const std::string& run_of, const Runner& run,
                JournalSink& journal, MachineLock* lock)
{
    StageObserver silent;
    RunPlan plan{Action::reboot, front_end, RunSubject{}, Tolerance::none, run_of};
    plan.lock = lock;
    run_stages(plan, {{REBOOT_SCRIPT, REBOOT_SCRIPT, false}}, run, silent, journal);
}
