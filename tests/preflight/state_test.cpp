// The parts of korvana-join-check --state that judge what was read: the
// enrolment, the services, the lock, the journal's last run and the
// summary's rule. The whole, against a real KDC and journal, is in
// domain_test.py.
#include "preflight/state.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>


namespace {

CheckResult with(const char* id, CheckVerdict verdict)
{
    return {id, verdict, "detail", ""};
}

std::vector<CheckResult> all_ok()
{
    std::vector<CheckResult> checks;
    for (const char* id : {"enrolment", "keytab", "clock", "services", "lock", "last-run"})
        checks.push_back(with(id, CheckVerdict::ok));
    return checks;
}

TEST(SummaryState, FollowsTheRuleOfTheManualInItsOrder)
{
    struct Case {
        std::vector<std::pair<const char*, CheckVerdict>> changed;
        const char* state;
    } cases[] = {
        {{}, "joined"},
        {{{"keytab", CheckVerdict::warning}, {"clock", CheckVerdict::skipped}}, "joined"},  // nothing proven
        {{{"services", CheckVerdict::warning}}, "joined"},                                 // enabled, not active
        {{{"keytab", CheckVerdict::skipped}, {"last-run", CheckVerdict::skipped}}, "joined"},  // without root
        {{{"services", CheckVerdict::failed}}, "half-joined"},
        {{{"last-run", CheckVerdict::failed}}, "half-joined"},
        {{{"keytab", CheckVerdict::failed}}, "broken"},
        {{{"clock", CheckVerdict::failed}}, "broken"},
        {{{"enrolment", CheckVerdict::warning}}, "broken"},  // a remnant
        {{{"keytab", CheckVerdict::failed}, {"services", CheckVerdict::failed}}, "broken"},
        {{{"enrolment", CheckVerdict::failed}, {"last-run", CheckVerdict::failed}}, "not-joined"},
        {{{"lock", CheckVerdict::warning}, {"keytab", CheckVerdict::failed}}, "busy"},
        {{{"lock", CheckVerdict::warning}, {"enrolment", CheckVerdict::failed}}, "busy"},
    };
    for (const Case& c : cases) {
        std::vector<CheckResult> checks = all_ok();
        for (const auto& [id, verdict] : c.changed)
            for (CheckResult& check : checks)
                if (check.id == id)
                    check.verdict = verdict;
        EXPECT_EQ(summary_state(checks), c.state) << c.state;
    }
}

TEST(JudgeEnrolment, FailsWhenAbsentAndWarnsOfARemnantOrAnUnreadableFile)
{
    Enrolment e;
    EXPECT_EQ(judge_enrolment({FileText::absent, "", ""}, e).verdict, CheckVerdict::failed);
    EXPECT_EQ(judge_enrolment({FileText::unreadable, "", "Permission denied"}, e).verdict, CheckVerdict::warning);
    EXPECT_EQ(judge_enrolment({FileText::read, "[global]\ndomain = corp.test\n", ""}, e).verdict,
              CheckVerdict::warning);  // no host
    CheckResult ok = judge_enrolment({FileText::read, "[global]\ndomain = corp.test\nhost = ws01.corp.test\n", ""}, e);
    EXPECT_EQ(ok.verdict, CheckVerdict::ok);
    EXPECT_NE(ok.detail.find("ws01.corp.test"), std::string::npos) << ok.detail;
}

TEST(JudgeServices, FailsOnAServiceNotEnabledAndWarnsOnOneNotActive)
{
    const std::vector<std::string> units = {"a.service", "b.service"};
    struct Case {
        std::optional<std::string> enabled, active;
        CheckVerdict verdict;
        const char* named;
    } cases[] = {
        {"enabled\nenabled\n", "active\nactive\n", CheckVerdict::ok, "a.service"},
        {"enabled\ndisabled\n", "active\ninactive\n", CheckVerdict::failed, "b.service (disabled)"},
        {"enabled\nmasked\n", "active\nactive\n", CheckVerdict::failed, "b.service (masked)"},
        {"enabled\n", "active\n", CheckVerdict::failed, "b.service (нет ответа)"},  // a short answer
        {"enabled\nenabled\n", "active\nfailed\n", CheckVerdict::warning, "b.service (failed)"},
        {std::nullopt, std::nullopt, CheckVerdict::warning, "systemctl не ответил"},
    };
    for (const Case& c : cases) {
        CheckResult result = judge_services(units, c.enabled, c.active, "systemctl не ответил за 3 с");
        EXPECT_EQ(result.verdict, c.verdict) << c.named;
        EXPECT_NE(result.detail.find(c.named), std::string::npos) << result.detail;
    }
}

TEST(JudgeLock, NamesTheHolderAndSinceWhen)
{
    EXPECT_EQ(judge_lock(std::nullopt).verdict, CheckVerdict::ok);
    LockHolder holder{"4242", "wizard", "alice", "2026-12-16T14:37:37+03:00", "0f3c"};
    CheckResult held = judge_lock(holder);
    EXPECT_EQ(held.verdict, CheckVerdict::warning);
    for (const char* part : {"4242", "wizard", "alice", "2026-12-16T14:37:37+03:00", "0f3c"})
        EXPECT_NE(held.detail.find(part), std::string::npos) << part;
}

JournalFields entry(const std::string& run, const std::string& action,
                    const std::vector<std::pair<std::string, std::string>>& more = {})
{
    JournalFields fields = {{"KORVANA_JOIN_RUN", run}, {"KORVANA_JOIN_ACTION", action}};
    for (auto& [name, value] : more)
        fields[name] = value;
    return fields;
}

TEST(JudgeLastRun, TellsTheNewestRunThatWasNotRefusedAndWhyItFailed)
{
    LastRun last;
    // Newest first: a refused join, then a join that failed at stage 5, and
    // an older success.
    std::vector<JournalFields> journal = {
        entry("r3", "join", {{"KORVANA_JOIN_OUTCOME", "refused"}}),
        entry("r3", "join"),
        entry("r2", "join", {{"KORVANA_JOIN_OUTCOME", "failed"}, {"KORVANA_JOIN_FAILED_STAGE", "5"}}),
        entry("r2", "join", {{"KORVANA_JOIN_STAGE", "5"}, {"KORVANA_JOIN_STAGES", "9"},
                             {"KORVANA_JOIN_STDERR", "first line\nsalt: master did not answer\n\n"}}),
        entry("r2", "join", {{"KORVANA_JOIN_STAGE", "4"}}),
        entry("r2", "join"),
        entry("r1", "join", {{"KORVANA_JOIN_OUTCOME", "success"}}),
        entry("c1", "check", {{"KORVANA_JOIN_OUTCOME", "failed"}}),  // not a join or removal
    };
    CheckResult result = judge_last_run(journal, false, last);
    EXPECT_EQ(result.verdict, CheckVerdict::failed);
    EXPECT_EQ(last.run, "r2");
    EXPECT_EQ(last.outcome, "failed");
    EXPECT_EQ(last.stage, "5");
    EXPECT_EQ(last.reason, "salt: master did not answer");
    EXPECT_NE(result.detail.find("на этапе 5 из 9"), std::string::npos) << result.detail;
    EXPECT_NE(result.advice.find("KORVANA_JOIN_RUN=r2"), std::string::npos) << result.advice;

    EXPECT_EQ(judge_last_run({journal.begin() + 6, journal.end()}, false, last).verdict, CheckVerdict::ok);
    EXPECT_EQ(last.outcome, "success");
    EXPECT_EQ(judge_last_run({}, false, last).verdict, CheckVerdict::ok);
    EXPECT_EQ(last.run, "");
}

TEST(JudgeLastRun, PassesOverAJournalOfRefusedRunsInAboutOneStepAnEntry)
{
    // Newest first: many runs refused while a lock was held, each its end
    // and then its start, before the run that failed.
    std::vector<JournalFields> journal;
    constexpr int REFUSED = 100000;
    journal.reserve(2 * REFUSED + 3);
    for (int i = 0; i < REFUSED; ++i) {
        const std::string run = "refused-" + std::to_string(i);
        journal.push_back(entry(run, "join", {{"KORVANA_JOIN_OUTCOME", "refused"}}));
        journal.push_back(entry(run, "join"));
    }
    journal.push_back(entry("r1", "remove", {{"KORVANA_JOIN_OUTCOME", "failed"}, {"MESSAGE", "no"}}));
    journal.push_back(entry("r1", "remove"));
    journal.push_back(entry("r0", "join", {{"KORVANA_JOIN_OUTCOME", "success"}}));

    RunPicker picker;
    std::size_t taken = 0;
    for (const JournalFields& fields : journal) {
        if (picker.take(fields))
            ++taken;
        if (picker.started())
            break;
    }
    EXPECT_EQ(picker.run(), "r1");
    EXPECT_EQ(taken, 2u);  // its end and its start; the older run is not read

    LastRun last;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(judge_last_run(journal, false, last).verdict, CheckVerdict::failed);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(last.run, "r1");
    EXPECT_EQ(last.reason, "no");
}

TEST(JudgeLastRun, ARunWithoutItsEndFailsUnlessItStillRuns)
{
    std::vector<JournalFields> journal = {entry("r1", "remove", {{"KORVANA_JOIN_STAGE", "3"}}),
                                          entry("r1", "remove")};
    LastRun last;
    EXPECT_EQ(judge_last_run(journal, true, last).verdict, CheckVerdict::ok);
    CheckResult cut = judge_last_run(journal, false, last);
    EXPECT_EQ(cut.verdict, CheckVerdict::failed);
    EXPECT_EQ((std::vector<std::string>{last.action, last.outcome, last.stage}),
              (std::vector<std::string>{"remove", "stopped", "3"}));

    journal = {entry("r1", "join", {{"KORVANA_JOIN_OUTCOME", "stopped"}, {"KORVANA_JOIN_STAGE", "2"},
                                    {"KORVANA_JOIN_SIGNAL", "SIGTERM"}})};
    CheckResult stopped = judge_last_run(journal, false, last);
    EXPECT_EQ(stopped.verdict, CheckVerdict::failed);
    EXPECT_NE(stopped.detail.find("SIGTERM"), std::string::npos) << stopped.detail;
}

TEST(StateJson, HasTheStateTheEnrolmentAndTheLastRunsFields)
{
    StateReport report;
    report.state = "half-joined";
    report.enrolment = {"corp.test", "CORP.TEST", "ws01.corp.test", ""};
    report.checks = {with("enrolment", CheckVerdict::ok), with("last-run", CheckVerdict::failed)};
    report.last_run = {"r2", "join", "failed", "5", "say \"no\"\n"};
    EXPECT_EQ(state_json(report),
              "{\"state\": \"half-joined\", \"domain\": \"corp.test\", \"host\": \"ws01.corp.test\", "
              "\"server\": null, \"checks\": [{\"id\": \"enrolment\", \"verdict\": \"ok\", \"detail\": \"detail\", "
              "\"advice\": \"\"}, {\"id\": \"last-run\", \"verdict\": \"failed\", \"detail\": \"detail\", "
              "\"advice\": \"\", \"run\": \"r2\", \"action\": \"join\", \"outcome\": \"failed\", \"stage\": 5, "
              "\"reason\": \"say \\\"no\\\"\\n\"}]}\n");
    report.last_run.stage = "5, \"x\": 1";  // from the journal: any bytes
    EXPECT_NE(state_json(report).find("\"stage\": null"), std::string::npos);
}

} // namespace
