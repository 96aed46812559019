// What the journal's entries of the program say of the last join or
// removal: the run picked (refused runs passed over), its outcome, stage
// and reason. The reading of a real journal is in domain_test.py.
#include "preflight/last_run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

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
    EXPECT_EQ(last.stages, "9") << "as the run's stage entries say";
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

} // namespace
