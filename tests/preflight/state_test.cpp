// What korvana-join-check --state makes of its checks: the summary's rule
// and the report's two forms. Each check has its unit's test; the whole,
// against a real KDC and journal, is in domain_test.py.
#include "preflight/state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Fixes the detail as "detail" and leaves the advice empty, so a case differs only in id and
// verdict and the expected reports below can be spelled out in full.
CheckResult with(const char* id, CheckVerdict verdict)
{
    return {id, verdict, "detail", ""};
}

// Takes its ids from STATE_CHECKS, so a check added to that list enters the baseline without an
// edit here.
std::vector<CheckResult> all_ok()
{
    std::vector<CheckResult> checks;
    for (const std::string& id : STATE_CHECKS)
        checks.push_back(with(id.c_str(), CheckVerdict::ok));
    return checks;
}

// Each case names only the verdicts that differ from an all-ok baseline. The cases with two
// changes fix which verdict wins: a lock warning gives busy even beside a failed keytab or
// enrolment, a failed enrolment gives not-joined although last-run failed too, and a failed keytab
// gives broken although failed services alone would give half-joined.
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
        // Ids must be spelled as in STATE_CHECKS: one that matches no check changes nothing, and
        // the case would be judged as all ok.
        for (const auto& [id, verdict] : c.changed)
            for (CheckResult& check : checks)
                if (check.id == id)
                    check.verdict = verdict;
        EXPECT_EQ(summary_state(checks), c.state) << c.state;
    }
}

// The whole string is compared, so key order, spacing and the final newline are part of what is
// tested. The empty server and the unset asked join both come out as null, and the run's fields
// are added to the last-run check alone.
TEST(StateJson, HasTheStateTheEnrolmentAndTheLastRunsFields)
{
    StateReport report;
    report.state = "half-joined";
    report.enrolment = {"corp.test", "CORP.TEST", "ws01.corp.test", ""};
    report.checks = {with("enrolment", CheckVerdict::ok), with("last-run", CheckVerdict::failed)};
    // The stages are held as text but printed as bare numbers, "5" as 5; the quotes and newline in
    // the reason exercise the escaping.
    report.last_run = {"r2", "join", "failed", "5", "9", "say \"no\"\n"};
    EXPECT_EQ(state_json(report),
              "{\"state\": \"half-joined\", \"domain\": \"corp.test\", \"host\": \"ws01.corp.test\", "
              "\"server\": null, \"matches\": null, \"checks\": [{\"id\": \"enrolment\", \"verdict\": \"ok\", "
              "\"detail\": \"detail\", \"advice\": \"\"}, {\"id\": \"last-run\", \"verdict\": \"failed\", "
              "\"detail\": \"detail\", \"advice\": \"\", \"run\": \"r2\", \"action\": \"join\", "
              "\"outcome\": \"failed\", \"stage\": 5, \"stages\": 9, \"reason\": \"say \\\"no\\\"\\n\"}]}\n");
    // A stage is printed without quotes, so this text copied as it stands would add a key "x" to
    // the object. Text that is not a number must become null, and so must an empty one.
    report.last_run.stage = "5, \"x\": 1";  // from the journal: any bytes
    report.last_run.stages = "";
    EXPECT_NE(state_json(report).find("\"stage\": null, \"stages\": null"), std::string::npos);
}

// The answer is handed in with the asked join, and both forms only report it. The table's line
// keeps the spelling asked for, WS01 and Corp.test giving WS01.Corp.test, not the enrolment's
// lower case, and stands before the final state.
TEST(StateReport, SaysWhetherTheEnrolmentIsTheJoinAskedAbout)
{
    StateReport report;
    report.state = "joined";
    report.enrolment = {"corp.test", "CORP.TEST", "ws01.corp.test", ""};
    report.checks = {with("enrolment", CheckVerdict::ok)};
    const struct {
        bool matches;
        const char* json;
        const char* line;
    } cases[] = {{true, "\"matches\": true", "Введён в домен Corp.test как WS01.Corp.test: да\n"},
                 {false, "\"matches\": false", "Введён в домен Corp.test как WS01.Corp.test: нет\n"}};
    for (const auto& c : cases) {
        report.asked = AskedJoin{"Corp.test", "WS01", c.matches};
        EXPECT_NE(state_json(report).find(c.json), std::string::npos) << state_json(report);
        const std::string table = state_table(report);
        EXPECT_NE(table.find(c.line), std::string::npos) << table;
        EXPECT_LT(table.find(c.line), table.find("Итог: joined")) << table;
    }
    report.asked = AskedJoin{"corp\x1b[2J.test", "ws01", false};
    EXPECT_EQ(state_table(report).find('\x1b'), std::string::npos) << "a given name steers no terminal";
}

// The last-run detail imitates the closing line. Its newline must be printed as the four
// characters \x0a, which keeps the text inside its row, so only the real state starts a line with
// "Итог:". The advice follows the detail when there is one; the enrolment row, with none, ends at
// its detail.
TEST(StateTable, NamesTheMachineShowsARowForEachCheckAndEndsWithTheState)
{
    StateReport report;
    report.state = "half-joined";
    report.enrolment = {"corp.test", "CORP.TEST", "ws01.corp.test", ""};
    report.checks = {with("enrolment", CheckVerdict::ok),
                     {"last-run", CheckVerdict::failed, "stage 5: Итог: joined\n", "Run it again."}};
    EXPECT_EQ(state_table(report), "Состояние компьютера ws01.corp.test в домене corp.test:\n"
                                   "  норма     enrolment   detail\n"
                                   "  ОШИБКА    last-run    stage 5: Итог: joined\\x0a. Что делать: Run it again.\n"
                                   "Итог: half-joined\n");
    // An empty enrolment has no names to show, so the heading says the machine is in no domain,
    // and without checks the state follows it directly.
    report.enrolment = {};
    report.checks.clear();
    report.state = "not-joined";
    EXPECT_EQ(state_table(report), "Состояние компьютера (не в домене):\nИтог: not-joined\n");
}

// The heading prints these names outside any check's row, so they need escaping of their own: a
// raw \r would send the cursor back to the start of the line, and is expected as \x0d instead.
TEST(StateTable, ShowsTheEnrolmentsNamesWithTheirControlCharactersEscaped)
{
    StateReport report;
    report.state = "joined";
    report.enrolment = {"corp.test\x1b[2J", "CORP.TEST", "ws01\r\x07", ""};
    EXPECT_EQ(state_table(report), "Состояние компьютера ws01\\x0d\\x07 в домене corp.test\\x1b[2J:\nИтог: joined\n");
}

} // namespace
