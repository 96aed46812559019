/*
 * Runs the state checks in a fixed order, reduces their verdicts to one word and renders the
 * result as JSON or as a table. run_state fills a StateReport, and the enrolment check decides
 * whether the keytab, clock and services checks run or are entered as skipped. summary_state finds
 * verdicts by id, not by position. The two renderers only read the report, so a caller that wants
 * the asked join shown has to set it before calling them.
 */
#include "preflight/state.h"

#include "common/utf8.h"  // message_text
#include "domain_install/machine_lock.h"
#include "domain_install/stage_names.h"  // joined_services
#include "preflight/deadline.h"
#include "preflight/kdc_place.h"
#include "preflight/keytab_check.h"
#include "preflight/report.h"
#include "preflight/services_check.h"

#include <chrono>

namespace {

// The whole of a state run.
constexpr std::chrono::milliseconds STATE_LIMIT{15000};

// The pointer leads into `checks` and is good only while that vector is unchanged.
const CheckResult* find(const std::vector<CheckResult>& checks, const char* id)
{
    for (const CheckResult& check : checks)
        if (check.id == id)
            return &check;
    return nullptr;
}

// A check that is absent has no verdict, so the answer is false for whichever one is asked about.
bool is(const std::vector<CheckResult>& checks, const char* id, CheckVerdict verdict)
{
    const CheckResult* check = find(checks, id);
    return check && check->verdict == verdict;
}

// A check that asks what only an enrolled machine has.
CheckResult not_enrolled(const char* id)
{
    // Neither summary_state nor StateReport::failed tests for skipped, so these rows leave the
    // result as the enrolment decides it.
    return {id, CheckVerdict::skipped, "компьютер не введён в домен", ""};
}

} // namespace

std::string summary_state(const std::vector<CheckResult>& checks)
{
    // The first rule that matches wins, so the order is the ranking: a held lock together with a
    // failed keytab gives "busy", not "broken".
    if (is(checks, "lock", CheckVerdict::warning))
        return "busy";
    if (is(checks, "enrolment", CheckVerdict::failed))
        return "not-joined";
    if (is(checks, "enrolment", CheckVerdict::warning) || is(checks, "keytab", CheckVerdict::failed) ||
        is(checks, "clock", CheckVerdict::failed))
        return "broken";
    // A services warning (enabled but not running) is not tested here, so such a machine still
    // counts as "joined".
    if (is(checks, "services", CheckVerdict::failed) || is(checks, "last-run", CheckVerdict::failed))
        return "half-joined";
    return "joined";
}

bool StateReport::failed() const
{
    // Warnings do not count: an enrolment warning alone makes the state "broken" while this still
    // returns false.
    for (const CheckResult& check : checks)
        if (check.verdict == CheckVerdict::failed)
            return true;
    return false;
}

StateReport run_state()
{
    const Deadline deadline(STATE_LIMIT);
    StateReport report;
    report.checks.push_back(judge_enrolment(read_regular_file(ENROLMENT_FILE), report.enrolment));
    // back() is the enrolment's verdict only until the next push_back, so it is read here first.
    if (report.checks.back().verdict == CheckVerdict::ok) {
        const KdcPlace place = locate_kdc(report.enrolment, deadline);
        // Shared by the next two checks: the clock check receives whatever the keytab check left
        // in it, so their order matters.
        bool kdc_silent = false;
        report.checks.push_back(check_keytab(report.enrolment, place, deadline, kdc_silent));
        report.checks.push_back(check_kdc_clock(report.enrolment, place, kdc_silent, deadline));
        report.checks.push_back(check_services(joined_services(), deadline));
    } else {
        // The same ids in the same order as in the other branch, so a report has the same rows
        // either way.
        for (const char* id : {"keytab", "clock", "services"})
            report.checks.push_back(not_enrolled(id));
    }
    // Asked once and used for both checks below, so the lock row and the last-run row rest on the
    // same observation.
    const std::optional<LockHolder> holder = lock_holder();
    report.checks.push_back(judge_lock(holder));
    report.checks.push_back(check_last_run(holder.has_value(), report.last_run));
    // Comes after the last push_back, since a check not yet in the list would count as neither
    // failed nor warning.
    report.state = summary_state(report.checks);
    return report;
}

std::string state_json(const StateReport& report)
{
    const bool enrolled = !report.enrolment.domain.empty();
    // Without a domain the host and server become null too, even if they hold text.
    auto text_or_null = [&](const std::string& value) {
        return enrolled && !value.empty() ? json_string(value) : std::string("null");
    };
    const LastRun& last = report.last_run;
    // The stage and the number of stages as numbers, when the journal's text is one.
    auto number_or_null = [](const std::string& value) {
        // The test for empty is needed because an empty string has no non-digit either. "3" is
        // written unquoted as 3; "" and "3a" become null.
        return !value.empty() && value.find_first_not_of("0123456789") == std::string::npos ? value
                                                                                             : std::string("null");
    };
    const std::string matches = report.asked ? (report.asked->matches ? "true" : "false") : "null";
    std::string out = "{\"state\": " + json_string(report.state) + ", \"domain\": " +
                      text_or_null(report.enrolment.domain) + ", \"host\": " + text_or_null(report.enrolment.host) +
                      ", \"server\": " + text_or_null(report.enrolment.server) + ", \"matches\": " + matches +
                      ", \"checks\": [";
    const char* separator = "";
    for (const CheckResult& check : report.checks) {
        // The extra fields appear only on the last-run check, and only when a run is recorded.
        const bool run = check.id == "last-run" && !last.run.empty();
        out += separator + check_json(check, !run ? std::string()
                                                  : ", \"run\": " + json_string(last.run) + ", \"action\": " +
                                                        json_string(last.action) + ", \"outcome\": " +
                                                        json_string(last.outcome) + ", \"stage\": " +
                                                        number_or_null(last.stage) + ", \"stages\": " +
                                                        number_or_null(last.stages) + ", \"reason\": " +
                                                        json_string(last.reason));
        separator = ", ";
    }
    return out + "]}\n";
}

std::string state_table(const StateReport& report)
{
    const Enrolment& e = report.enrolment;
    std::string asked;
    // For domain corp.test and host pc1 that match, the row reads "Введён в домен corp.test как
    // pc1.corp.test: да".
    if (report.asked)
        asked = message_text("Введён в домен " + report.asked->domain + " как " + report.asked->host + "." +
                             report.asked->domain + ": ") +
                (report.asked->matches ? "да" : "нет") + "\n";
    return "Состояние компьютера " + (e.host.empty() ? std::string("(не в домене)") : message_text(e.host)) +
           (e.domain.empty() ? "" : " в домене " + message_text(e.domain)) + ":\n" + report_rows(report.checks) +
           asked + "Итог: " + report.state + "\n";
}
