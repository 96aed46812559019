// korvana-join-check: what would make a join of this machine fail, found
// before anything changes. See korvana-join-check(8).

#include "console_app/password_prompt.h"
#include "domain_install/journal.h"
#include "domain_install/scripts.h"
#include "preflight/options.h"
#include "preflight/preflight.h"
#include "preflight/report.h"
#include "preflight/state.h"

#include <cstdio>
#include <string.h>
#include <string>
#include <vector>

namespace {

// This machine's short name, or "" when it cannot be read.
std::string short_host_name()
{
    try {
        std::string name = read_host_name();
        return name.substr(0, name.find('.'));
    } catch (const HostNameError&) {
        return "";
    }
}

void wipe(std::string& secret)
{
    explicit_bzero(&secret[0], secret.size());
    secret.clear();
}

void print(const std::string& text, FILE* stream)
{
    std::fwrite(text.data(), 1, text.size(), stream);
}

// korvana-join-check --state: one journal run of action `state`, recorded
// like a check; the same exit rule as the pre-flight.
int state_main(bool json)
{
    StateReport report = run_state();
    const Enrolment& enrolment = report.enrolment;
    RunSubject subject;
    if (!enrolment.domain.empty())
        subject.domain = enrolment.domain;
    if (!enrolment.host.empty())
        subject.host = enrolment.host;
    RunJournal journal(system_journal(), Action::state, FrontEnd::console, subject);
    journal.started();
    std::string failed;
    for (const CheckResult& check : report.checks) {
        journal.check_ended(check.id, verdict_name(check.verdict), check.detail, check.advice);
        if (check.verdict == CheckVerdict::failed)
            failed += (failed.empty() ? "" : ", ") + check.id;
    }
    if (failed.empty())
        journal.ended(Outcome::success, 0, "", 0, 0, {"KORVANA_JOIN_STATE=" + report.state});
    else
        journal.ended(Outcome::failed, 0, "состояние " + report.state + ", проверки с ошибкой: " + failed, 0, 0,
                      {"KORVANA_JOIN_STATE=" + report.state});
    print(json ? state_json(report) : state_table(report), stdout);
    return report.failed() ? 1 : 0;
}

} // namespace

int main(int argc, char** argv)
{
    // Before anything else: the standard descriptors open, no core dump, and
    // the password masked in our own command line.
    const std::vector<std::string> words = harden_start_up(argc, argv, check_password_finder());
    ParsedCheckOptions parsed = parse_check_options(words);
    if (parsed.what == ParsedCheckOptions::help) {
        print(CHECK_USAGE, stdout);
        return 0;
    }
    if (parsed.what == ParsedCheckOptions::usage_error) {
        print("korvana-join-check: " + parsed.error + "\n" + CHECK_USAGE, stderr);
        return 2;
    }
    CheckOptions& options = parsed.options;
    if (options.state)
        return state_main(options.json);

    CheckRequest request;
    request.domain = options.domain;
    request.host = options.host ? *options.host : short_host_name();
    request.account = options.account;
    if (options.password) {
        request.password = *options.password;
        wipe(*options.password);
    } else if (options.account) {
        TypedPassword typed = ask_password(options.account);
        if (typed.outcome == TypedPassword::Typed)
            request.password = typed.text;
        else
            request.no_password_reason = typed.outcome == TypedPassword::Cancelled
                                             ? "ввод пароля отменен, учетная запись не проверена"
                                             : "пароль не задан, а спросить его негде (нет терминала)";
        wipe(typed.text);
    }

    RunJournal journal(system_journal(), Action::check, FrontEnd::console,
                       {request.domain, request.account, request.host});
    journal.started();
    CheckReport report = run_checks(request);
    if (request.password)
        wipe(*request.password);

    std::string failed;
    for (const CheckResult& check : report.checks) {
        journal.check_ended(check.id, verdict_name(check.verdict), check.detail, check.advice);
        if (check.verdict == CheckVerdict::failed)
            failed += (failed.empty() ? "" : ", ") + check.id;
    }
    if (failed.empty())
        journal.ended(Outcome::success);
    else
        journal.ended(Outcome::failed, 0, "проверки с ошибкой: " + failed);

    print(options.json ? report_json(report, request.domain, request.host)
                       : report_table(report, request.domain, request.host),
          stdout);
    return report.failed() ? 1 : 0;
}
