/*
 * Drives the console join: builds the stages, gathers the password's forms to hide, and lets
 * run_stages do the work and the recording. A failed outcome becomes an exception, so the reboot,
 * which carries the join's run id, follows only a success.
 */
#include "console_app/install.h"

#include "console_app/echo.h"
#include "console_app/escape.h"
#include "console_app/redact_filter.h"
#include "domain_install/stage_run.h"

void add_to_domain(const JoinData& data, bool reboot, const Runner& run, JournalSink& journal,
                   MachineLock* lock)
{
    const std::vector<Stage> stages = join_stages(data);
    EchoObserver echo;
    RunPlan plan{Action::join, FrontEnd::console,
                       RunSubject{data.domain_name, data.login, data.host},
                       Tolerance::server_answer, ""};
    // The password as given: the record hides it in every form.
    const Secret given(unescape_text(data.password.text()));
    plan.secrets = console_secrets(given.text());
    plan.lock = lock;
    const RunResult outcome = run_stages(plan, stages, run, echo, journal);
    // `failed` is an index into this same `stages` vector.
    if (!outcome.succeeded())
        throw BashException(stages[*outcome.failed].shown);
    if (reboot)
        run_reboot(FrontEnd::console, outcome.run_id, run, journal, lock);
}
