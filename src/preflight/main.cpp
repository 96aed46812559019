// korvana-join-check: what would make a join of this machine fail, found
// before anything changes. See korvana-join-check(8).

#include "common/journal_fields.h"
#include "common/password_prompt.h"
#include "common/run_journal.h"
#include "common/secret.h"
#include "common/sigchain.h"
#include "common/host_name.h"
#include "common/stage_signals.h"
#include "common/start_up.h"  // wipe
#include "preflight/options.h"
#include "preflight/preflight.h"
#include "preflight/removal_check.h"
#include "preflight/report.h"
#include "preflight/state.h"

#include <csignal>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace {

// This machine's short name, or "" when it cannot be read.
std::string short_host_name()
{
    // With no dot in the name, find gives npos and substr keeps all of it; "ws1.example.test"
    // becomes "ws1".
    try {
        std::string name = read_host_name();
        return name.substr(0, name.find('.'));
    } catch (const HostNameError&) {
        return "";
    }
}

void print(const std::string& text, FILE* stream)
{
    std::fwrite(text.data(), 1, text.size(), stream);
}

// The end of a recorded check run: a stop signal that came as its end was
// recorded, after the checks, ends the program now.
void end_recorded_stops()
{
    if (const int stop = end_recorded_run())
        end_by_stop_signal(stop);
}

// Records each of `checks` in `journal` (RunJournal::check_ended), and
// returns the ids of those that failed, joined by ", " ("" when none did).
std::string record_checks(RunJournal& journal, const std::vector<CheckResult>& checks)
{
    std::string failed;
    for (const CheckResult& check : checks) {
        journal.check_ended(check.id, check.verdict, check.detail, check.advice);
        if (check.verdict == CheckVerdict::failed)
            failed += (failed.empty() ? "" : ", ") + check.id;
    }
    return failed;
}

// The request's password, taken from the options (where it is wiped) or
// asked for on the terminal when an account or -pc is given without one;
// when none can be had, why not.
void take_password(CheckOptions& options, CheckRequest& request)
{
    if (options.password) {
        request.password = take_secret(options.password);
    } else if (options.account || options.pc) {
        TypedPassword typed = ask_password(options.account);
        if (typed.outcome == TypedPassword::Typed)
            request.password = std::move(typed.text);
        else
            request.no_password_reason = typed.outcome == TypedPassword::Cancelled
                                             ? (options.pc ? "ввод пароля отменен, пароль не проверен"
                                                           : "ввод пароля отменен, учетная запись не проверена")
                                             : "пароль не задан, а спросить его негде (нет терминала)";
    }
}

// korvana-join-check --state: one journal run of action `state`, recorded
// like a check; the same exit rule as the pre-flight. With -c, the report
// also says whether the enrolment is the join asked about (-d: this
// machine's short name by default, as for the pre-flight).
int state_main(const CheckOptions& options)
{
    StateReport report = run_state();
    if (!options.domain.empty()) {
        const std::string host = options.host ? *options.host : short_host_name();
        report.asked = AskedJoin{options.domain, host, enrolled_as(report.enrolment, options.domain, host)};
    }
    const Enrolment& enrolment = report.enrolment;
    RunSubject subject;
    if (!enrolment.domain.empty())
        subject.domain = enrolment.domain;
    if (!enrolment.host.empty())
        subject.host = enrolment.host;
    RunJournal journal(system_journal(), Action::state, FrontEnd::console, subject);
    journal.started();
    const std::string failed = record_checks(journal, report.checks);
    if (failed.empty())
        journal.ended(RunEnd::success({entry_field(FIELD_STATE, report.state)}));
    else
        journal.ended(RunEnd::failed_before("состояние " + report.state + ", проверки с ошибкой: " + failed,
                                            {entry_field(FIELD_STATE, report.state)}));
    print(options.json ? state_json(report) : state_table(report), stdout);
    return report.failed() ? 1 : 0;
}

// korvana-join-check --remove: recorded like the pre-flight (a run of action
// `check`, its subject from the enrolment), the same exit rule.
int remove_main(CheckOptions& options)
{
    RemovalRequest request;
    request.account = options.account;
    CheckRequest asked;  // the password, taken as the pre-flight takes it
    take_password(options, asked);
    request.password = std::move(asked.password);
    request.no_password_reason = asked.no_password_reason;
    const FileText file = read_regular_file(ENROLMENT_FILE);
    Enrolment enrolment;
    if (file.state == FileText::read)
        enrolment = parse_enrolment(file.text);
    RunSubject subject;
    if (!enrolment.domain.empty())
        subject.domain = enrolment.domain;
    subject.account = options.account;
    if (!enrolment.host.empty())
        subject.host = enrolment.host;
    RunJournal journal(system_journal(), Action::check, FrontEnd::console, subject);
    if (request.password)
        journal.redact_with(Redactor({request.password->text()}));
    begin_recorded_run();
    journal.started();
    RemovalReport report;
    if (const int stop = run_unless_stopped([&] { report = run_removal_checks(request); })) {
        journal.ended(RunEnd::stopped(0, "", stop));
        end_by_stop_signal(stop);
    }
    request.password.reset();
    const std::string failed = record_checks(journal, report.report.checks);
    if (failed.empty())
        journal.ended(RunEnd::success());
    else
        journal.ended(RunEnd::failed_before("проверки вывода из домена с ошибкой: " + failed));
    end_recorded_stops();
    print(options.json ? removal_json(report) : removal_table(report), stdout);
    return report.report.failed() ? 1 : 0;
}

} // namespace

int main(int argc, char** argv)
{
    // Before anything else: the standard descriptors open, no core dump, and
    // the password masked in our own command line.
    std::vector<std::string> words = harden_start_up(argc, argv, check_password_finder());
    // A stop signal ends the program at once, but within a recorded check
    // only once its end is recorded (run_unless_stopped).
    forward_stop_signals();
    ParsedCheckOptions parsed = parse_check_options(words);
    for (std::string& word : words)
        wipe(word);  // the password among them is in the options now
    if (parsed.what == ParsedCheckOptions::help) {
        print(CHECK_USAGE, stdout);
        return 0;
    }
    if (parsed.what == ParsedCheckOptions::usage_error) {
        print("korvana-join-check: " + parsed.error + "\n" + CHECK_USAGE, stderr);
        return 2;
    }
    // A server that closes its connection in the middle of an exchange
    // must give a verdict, not end the check: writes to it (libldap's,
    // libkrb5's) then fail with EPIPE instead of raising SIGPIPE. Children
    // get the default action back (SpawnSetup::default_action).
    static const int PIPE_SIGNAL[] = {SIGPIPE};
    sigchain_push(PIPE_SIGNAL, SIG_IGN);
    CheckOptions& options = parsed.options;
    if (options.state)
        return state_main(options);
    if (options.remove)
        return remove_main(options);

    CheckRequest request;
    request.domain = options.domain;
    request.host = options.host ? *options.host : short_host_name();
    request.account = options.account;
    request.pc = options.pc;
    take_password(options, request);

    RunJournal journal(system_journal(), Action::check, FrontEnd::console,
                       {request.domain, request.account, request.host});
    // What a check found (a server's answer) passes the console's rule too.
    if (request.password)
        journal.redact_with(Redactor({request.password->text()}));
    // A stop signal from before the start entry on (Ctrl-C during a check)
    // is recorded as the run's end before the program ends by it.
    begin_recorded_run();
    journal.started();
    CheckReport report;
    if (const int stop = run_unless_stopped([&] { report = run_checks(request); })) {
        journal.ended(RunEnd::stopped(0, "", stop));
        end_by_stop_signal(stop);
    }
    request.password.reset();

    const std::string failed = record_checks(journal, report.checks);
    if (failed.empty())
        journal.ended(RunEnd::success());
    else
        journal.ended(RunEnd::failed_before("проверки с ошибкой: " + failed));
    end_recorded_stops();

    print(options.json ? report_json(report, request.domain, request.host)
                       : report_table(report, request.domain, request.host),
          stdout);
    return report.failed() ? 1 : 0;
}
