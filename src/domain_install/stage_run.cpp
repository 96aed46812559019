#include "domain_install/stage_run.h"

#include "domain_install/machine_lock.h"
#include "common/start_up.h"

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
    return exited && stage.join &&
           std::string_view(result.output).find("server = ") != std::string_view::npos;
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
            reason = {reason_tail(result.output, redactor_),
                      reason_tail(result.errors, redactor_,
                                  result.errors_cut ? Redactor::Cut::at_start : Redactor::Cut::none)};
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
