#include "console_app/remove.h"

#include "console_app/echo.h"
#include "domain_install/stage_run.h"

void remove_from_domain(const JoinData&, bool reboot, const Runner& run, JournalSink& journal,
                        MachineLock* lock)
{
    std::string host;
    try {
        host = read_host_name();
    } catch (const HostNameError& e) {
        RunJournal record(journal, Action::remove, FrontEnd::console, RunSubject{});
        record.started();
        record.ended(RunEnd::failed_before(e.what()));
        throw;
    }
    const std::vector<Stage> stages = removal_stages(host);
    EchoObserver echo;
    RunPlan plan{Action::remove, FrontEnd::console, RunSubject{std::nullopt, std::nullopt, host},
                 Tolerance::none, ""};
    plan.lock = lock;
    const RunResult outcome = run_stages(plan, stages, run, echo, journal);
    if (!outcome.succeeded())
        throw BashException(stages[*outcome.failed].shown);
    if (reboot)
        run_reboot(FrontEnd::console, outcome.run_id, run, journal, lock);
}
