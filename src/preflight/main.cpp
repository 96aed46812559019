// korvana-join-check: what would make a join of this machine fail, found
// before anything changes. See korvana-join-check(8).

#include "common/password_prompt.h"
#include "common/run_journal.h"
#include "common/sigchain.h"
#include "common/host_name.h"
#include "common/stage_signals.h"
#include "common/start_up.h"  // wipe
#include "preflight/options.h"
#include "preflight/preflight.h"
#include "preflight/removal_check.h"
#include "preflight/report.h"
#include "preflight/state.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <pthread.h>
#include <string.h>
#include <string>
#include <sys/signalfd.h>
#include <thread>
#include <unistd.h>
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

void print(const std::string& text, FILE* stream)
{
    std::fwrite(text.data(), 1, text.size(), stream);
}

// The stop signals (those of STOP_SIGNALS that were not ignored at the
// start) held back for the span of a recorded check run: from before its
// start entry to its end entry. Meanwhile the first one is taken by
// run_unless_stopped; one that comes outside it acts once release() (or the
// destructor) lets it through.
class HeldStops {
public:
    HeldStops()
    {
        sigemptyset(&stops_);
        for (int sig : STOP_SIGNALS) {
            struct sigaction now;
            if (sigaction(sig, nullptr, &now) == 0 && now.sa_handler != SIG_IGN)
                sigaddset(&stops_, sig);
        }
        pthread_sigmask(SIG_BLOCK, &stops_, &old_);
        signals_ = signalfd(-1, &stops_, SFD_CLOEXEC);
    }
    ~HeldStops() { release(); }
    HeldStops(const HeldStops&) = delete;
    HeldStops& operator=(const HeldStops&) = delete;

    void release()
    {
        if (signals_ >= 0)
            close(signals_);
        signals_ = -1;
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }

    // Runs `work` on a thread of its own (which inherits the held mask)
    // while this thread waits for its end or for the first stop signal,
    // whichever comes first. Returns that signal, leaving the work running
    // (the caller records the stop and ends the program by it, with
    // end_by_stop_signal, which lets it through), or 0 once the work is
    // done. The checks wait on the network in their own bounded ways; a
    // Ctrl-C must not wait for them. Where the wait cannot be set up, runs
    // `work` here and returns 0.
    int run_unless_stopped(const std::function<void()>& work)
    {
        int done[2];
        if (signals_ < 0 || pipe2(done, O_CLOEXEC) != 0) {
            work();
            return 0;
        }
        std::thread worker([&work, end = done[1]] {
            work();
            char byte = 0;
            ssize_t ignored = write(end, &byte, 1);
            (void)ignored;
        });
        int stop = 0;
        for (;;) {
            pollfd fds[2] = {{signals_, POLLIN, 0}, {done[0], POLLIN, 0}};
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                break;  // cannot wait for a signal: wait for the work
            }
            signalfd_siginfo info;
            if ((fds[0].revents & POLLIN) && read(signals_, &info, sizeof info) == sizeof info) {
                stop = static_cast<int>(info.ssi_signo);
                break;
            }
            if (fds[1].revents != 0)
                break;
        }
        if (stop != 0) {
            worker.detach();  // ends with the program
            return stop;
        }
        worker.join();
        close(done[0]);
        close(done[1]);
        return 0;
    }

private:
    sigset_t stops_, old_;
    int signals_ = -1;
};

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

// The request's password, from the options (then wiped there) or asked
// for on the terminal when an account or -pc is given without one; when
// none can be had, why not.
void take_password(CheckOptions& options, CheckRequest& request)
{
    if (options.password) {
        request.password = *options.password;
        wipe(*options.password);
    } else if (options.account || options.pc) {
        TypedPassword typed = ask_password(options.account);
        if (typed.outcome == TypedPassword::Typed)
            request.password = typed.text;
        else
            request.no_password_reason = typed.outcome == TypedPassword::Cancelled
                                             ? (options.pc ? "ввод пароля отменен, пароль не проверен"
                                                           : "ввод пароля отменен, учетная запись не проверена")
                                             : "пароль не задан, а спросить его негде (нет терминала)";
        wipe(typed.text);
    }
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
    const std::string failed = record_checks(journal, report.checks);
    if (failed.empty())
        journal.ended(RunEnd::success({"KORVANA_JOIN_STATE=" + report.state}));
    else
        journal.ended(RunEnd::failed_before("состояние " + report.state + ", проверки с ошибкой: " + failed,
                                            {"KORVANA_JOIN_STATE=" + report.state}));
    print(json ? state_json(report) : state_table(report), stdout);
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
    request.password = asked.password;
    request.no_password_reason = asked.no_password_reason;
    if (asked.password)
        wipe(*asked.password);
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
        journal.redact_with(Redactor({*request.password}));
    HeldStops stops;
    journal.started();
    RemovalReport report;
    if (const int stop = stops.run_unless_stopped([&] { report = run_removal_checks(request); })) {
        journal.ended(RunEnd::stopped(0, "", stop));
        end_by_stop_signal(stop);
    }
    if (request.password)
        wipe(*request.password);
    const std::string failed = record_checks(journal, report.report.checks);
    if (failed.empty())
        journal.ended(RunEnd::success());
    else
        journal.ended(RunEnd::failed_before("проверки вывода из домена с ошибкой: " + failed));
    stops.release();
    print(options.json ? removal_json(report) : removal_table(report), stdout);
    return report.report.failed() ? 1 : 0;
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
    // A server that closes its connection in the middle of an exchange
    // must give a verdict, not end the check: writes to it (libldap's,
    // libkrb5's) then fail with EPIPE instead of raising SIGPIPE. Children
    // get the default action back (SpawnSetup::default_action).
    static const int PIPE_SIGNAL[] = {SIGPIPE};
    sigchain_push(PIPE_SIGNAL, SIG_IGN);
    CheckOptions& options = parsed.options;
    if (options.state)
        return state_main(options.json);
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
        journal.redact_with(Redactor({*request.password}));
    // A stop signal from before the start entry on (Ctrl-C during a check)
    // is recorded as the run's end before the program ends by it.
    HeldStops stops;
    journal.started();
    CheckReport report;
    if (const int stop = stops.run_unless_stopped([&] { report = run_checks(request); })) {
        journal.ended(RunEnd::stopped(0, "", stop));
        end_by_stop_signal(stop);
    }
    if (request.password)
        wipe(*request.password);

    const std::string failed = record_checks(journal, report.checks);
    if (failed.empty())
        journal.ended(RunEnd::success());
    else
        journal.ended(RunEnd::failed_before("проверки с ошибкой: " + failed));
    stops.release();  // one that came as the end was recorded acts now

    print(options.json ? report_json(report, request.domain, request.host)
                       : report_table(report, request.domain, request.host),
          stdout);
    return report.failed() ? 1 : 0;
}
