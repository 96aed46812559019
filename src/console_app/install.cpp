#include "console_app/install.h"

#include "console_app/echo.h"
#include "console_app/escape.h"
#include "domain_install/stage_run.h"

void add_to_domain(const JoinData& data, bool reboot, const Runner& run, JournalSink& journal,
                   MachineLock* lock)
{
    const std::vector<Stage> stages = join_stages(data);
    EchoObserver echo;
    RunPlan plan{Action::join, FrontEnd::console,
                       RunSubject{data.domain_name, data.login, data.host},
                       Tolerance::server_answer, ""};
    plan.secrets = password_forms(unescape_text(data.password), data.password);
    plan.lock = lock;
    const RunResult outcome = run_stages(plan, stages, run, echo, journal);
    if (!outcome.succeeded())
        throw BashException(stages[*outcome.failed].shown);
    if (reboot)
        run_reboot(FrontEnd::console, outcome.run_id, run, journal, lock);
}
