/*
 * Drives the console removal: finds the host name, runs the caller's credentials check, then the
 * stages and, if asked, the reboot. A missing host name or a refused check is journalled here as a
 * run of its own and thrown before any stage starts; after that, run_stages gets the journal.
 */
#include "console_app/remove.h"

#include "console_app/echo.h"
#include "console_app/escape.h"
#include "console_app/redact_filter.h"
#include "domain_install/stage_run.h"

void remove_from_domain(const std::optional<std::string>& account, const std::optional<Secret>& password,
                        const CredentialsCheck& check, bool reboot, const Runner& run, JournalSink& journal,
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
    // Filled before the check, because a refusal's record needs the same subject and secrets.
    RunPlan plan{Action::remove, FrontEnd::console, RunSubject{std::nullopt, std::nullopt, host},
                 Tolerance::none, ""};
    // An empty account is recorded like an absent one.
    if (account && !account->empty())
        plan.subject.account = escape_text(*account);
    if (password)
        plan.secrets = console_secrets(password->text());
    plan.lock = lock;
    if (const std::optional<std::string> refusal = check()) {
        RunJournal record(journal, Action::remove, FrontEnd::console, plan.subject);
        // Comes before started(), so nothing is recorded ahead of the redactor.
        record.redact_with(Redactor(plan.secrets));
        record.started();
        if (lock)
            lock->note_run(record.run_id());
        RunEnd end;
        end.outcome = Outcome::refused;
        end.detail = *refusal;
        record.ended(end);
        throw RemovalRefused(*refusal);
    }
    const std::vector<Stage> stages = removal_stages(host);
    EchoObserver echo;
    const RunResult outcome = run_stages(plan, stages, run, echo, journal);
    if (!outcome.succeeded())
        throw BashException(stages[*outcome.failed].shown);
    if (reboot)
        run_reboot(FrontEnd::console, outcome.run_id, run, journal, lock);
}
