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

RunResult run_stages(const RunPlan& plan, const std::vector<Stage>& stages, const Runner& run,
                     StageObserver& observer, JournalSink& journal, void (*stop)(int))
{
    const Redactor redactor(plan.secrets);
    if (!redactor.empty())
        mask_environment(environ, redactor);
    RunJournal record(journal, plan.action, plan.front_end, plan.subject, plan.run_of);
    record.redact_with(redactor);
    RunResult outcome{record.run_id(), std::nullopt};
    // From before the start entry: a stop signal from now on is recorded.
    begin_recorded_run();
    record.started();
    if (plan.lock)
        plan.lock->note_run(record.run_id());

    // A stop signal that came while no stage ran (between stages, while the
    // echo waited): the run ends as stopped after the last stage that ended.
    const auto stopped_between = [&](std::size_t ended) {
        const int sig = stop_signal_seen();
        if (sig == 0)
            return false;
        record.ended(RunEnd::stopped(ended, "", sig));
        end_recorded_run();
        stop(sig);
        outcome.failed = ended;
        return true;
    };
    const std::size_t count = stages.size();
    for (std::size_t index = 0; index < count; ++index) {
        const Stage& stage = stages[index];
        if (stopped_between(index))
            return outcome;
        observer.starting(index, count, stage);
        if (stopped_between(index))  // the echo may have waited for it
            return outcome;
        const auto began = std::chrono::steady_clock::now();
        const CommandResult result = run(stage.command);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - began);

        const Verdict verdict = result.status == 0                           ? Verdict::passed
                                : tolerated(plan.tolerance, stage, result) ? Verdict::tolerated
                                                                           : Verdict::failed;
        StageReason reason;
        if (verdict != Verdict::passed)
            reason = {reason_tail(result.output, redactor), reason_tail(result.errors, redactor)};
        record.stage_ended(index + 1, count, stage.shown, result.status, took, verdict, reason);
        if (result.stop_signal != 0) {
            // Recorded here, after the stage has ended, never from a handler.
            record.ended(RunEnd::stopped(index + 1, stage.shown, result.stop_signal));
            end_recorded_run();
            stop(result.stop_signal);
            outcome.failed = index;
            return outcome;
        }
        if (verdict == Verdict::failed) {
            record.ended(RunEnd::failed_at(index + 1, stage.shown, result.status));
            if (const int sig = end_recorded_run())  // came as the end was recorded
                stop(sig);
            outcome.failed = index;
            return outcome;
        }
        observer.passed(index, count);
    }
    if (stopped_between(count))
        return outcome;
    record.ended(RunEnd::success());
    if (const int sig = end_recorded_run())
        stop(sig);
    return outcome;
}

void run_reboot(FrontEnd front_end, const std::string& run_of, const Runner& run,
                JournalSink& journal, MachineLock* lock)
{
    StageObserver silent;
    RunPlan plan{Action::reboot, front_end, RunSubject{}, Tolerance::none, run_of};
    plan.lock = lock;
    run_stages(plan, {{REBOOT_SCRIPT, REBOOT_SCRIPT, false}}, run, silent, journal);
}
