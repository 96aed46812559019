// The console join, with the shared fake runner: it records the command
// lines and answers from a script instead of running anything.
#include "console_app/install.h"

#include <gtest/gtest.h>

#include "console_drivers.h"

namespace {

// Gives add_to_domain the three-argument shape that the shared helpers drive, with DATA fixed. The
// helpers choose the reboot, the runner and the journal, so the same checks can be put to the join
// and to the removal.
void join(bool reboot, const Runner& run, JournalSink& journal)
{
    add_to_domain(DATA, reboot, run, journal);
}

TEST(AddToDomain, RunsTheJoinStagesInOrderAndTheRebootOnlyWhenAsked)
{
    // Each pass makes its own fake and capture, so the second pass compares only its own calls and
    // echo. The runner's list comes from get_stages and the echoed one from shown_stages, because
    // the two differ where the password stands.
    for (bool reboot : {false, true}) {
        FakeRunner fake;
        EchoCapture capture;
        add_to_domain(DATA, reboot, fake.runner());
        std::vector<std::string> stages = get_stages(DATA);
        EXPECT_EQ(fake.calls, reboot ? with_reboot(stages) : stages);
        EXPECT_EQ(capture.text(), lines(shown_stages(DATA))) << "the reboot is not echoed";
    }
}

TEST(AddToDomain, EchoesEachStageBeforeItRunsWithThePasswordMasked)
{
    EchoCapture capture;
    std::vector<std::string> shown = shown_stages(DATA);
    FakeRunner fake;
    // The hook takes the call's number from fake.calls, so it relies on the fake recording a call
    // before it calls the hook. At the second call n is 2, and the echo must then be exactly the
    // first two shown lines: a missing line or one written too early both fail.
    fake.on_call = [&] {
        size_t n = fake.calls.size();  // this call's number, from 1
        EXPECT_EQ(capture.text(), lines({shown.begin(), shown.begin() + static_cast<long>(n)}))
            << "call " << n << " runs after its own echo, the last line written";
    };
    add_to_domain(DATA, false, fake.runner());
    EXPECT_EQ(capture.text().find("s3cret"), std::string::npos);
}

TEST(AddToDomain, NeverShowsThePasswordWhateverItIs)
{
    // Empty, equal to another value, or a piece of the command line: the mask
    // stands in the password's own word and nowhere else.
    for (std::string password : {"", "admin", "corp.test", "-y", "systemctl", "'", "*"}) {
        const JoinData data = join_record(DATA, password);
        FakeRunner fake;
        // Failing the join stage makes the exception's message quote the command that holds the
        // password, so the message and the echo are both checked for the mask.
        const std::size_t join = stage_table().join_stage;
        fake.fail(join);
        EchoCapture capture;
        std::string message;
        try {
            add_to_domain(data, false, fake.runner());
        } catch (const BashException& e) {
            message = e.what();
        }
        const std::vector<std::string> all_shown = shown_stages(data);
        // join_stage counts from 1, so begin() + join ends just after the join stage: the expected
        // lists include the stage that failed and nothing after it.
        const std::vector<std::string> shown(all_shown.begin(), all_shown.begin() + static_cast<long>(join));
        EXPECT_EQ(message, failure_message(shown.back())) << password;
        EXPECT_EQ(capture.text(), lines(shown)) << password;
        std::vector<std::string> stages = get_stages(data);
        EXPECT_EQ(fake.calls, std::vector<std::string>(stages.begin(), stages.begin() + static_cast<long>(join)))
            << "the real command runs";
        // The empty password and "*" are left out of this search only; the exact comparisons above
        // still cover them.
        if (!password.empty() && password != "*") {
            EXPECT_EQ(capture.text().find("-p " + shell_quote(password)), std::string::npos) << password;
        }
    }
}

TEST(AddToDomain, LetsTheJoinToolsServerAnswerPassAndRunsOnToTheReboot)
{
    // The console join's run tolerates the join tool's "already joined"
    // answer (Tolerance::server_answer); which answers are that one is
    // tolerated()'s rule, tested with the loop (stage_run_test.cpp).
    FakeRunner fake;
    // The answer is keyed by the call's number, from 1. It pairs a server line with status 1, so
    // the run has to look at the output as well as the status to go on.
    fake.answers[stage_table().join_stage] = {"ipa: server = ipa.corp.test\n", 1};
    EchoCapture capture;
    EXPECT_NO_THROW(add_to_domain(DATA, true, fake.runner()));
    EXPECT_EQ(fake.calls, with_reboot(get_stages(DATA)));
}

TEST(AddToDomain, CountsAKilledStageAsAFailure)
{
    FakeRunner fake;
    // A negative status stands for death by a signal, here signal 9. The fifth call must be the
    // last one made: no later stage runs, and no reboot follows although one was asked for.
    fake.fail(5, -9);
    EchoCapture capture;
    EXPECT_THROW(add_to_domain(DATA, true, fake.runner()), BashException);
    EXPECT_EQ(fake.calls.size(), 5u);
}

TEST(AddToDomain, RunsEveryStageWhenTheEchoCannotBeWritten)
{
    expect_every_stage_run_when_the_echo_cannot_be_written(join, with_reboot(get_stages(DATA)));
}

TEST(AddToDomain, RecordsTheJoinAndTheRebootThatFollowsItAsTwoRunsOfTheConsole)
{
    expect_the_run_and_its_reboot_recorded_as_two_runs(
        "join", join, stage_table().joins,
        {{"KORVANA_JOIN_DOMAIN", "corp.test"}, {"KORVANA_JOIN_ACCOUNT", "admin"}, {"KORVANA_JOIN_HOST", "ws01"}});
}

TEST(AddToDomain, HidesThePasswordAsGivenAndAsPassedOnEscapedInItsRecord)
{
    const JoinData data = join_record(DATA, ESCAPED_PAR);
    // The function join above is tied to DATA, so this drive passes the record with the other
    // password. It holds data by reference, which must therefore outlive the drive.
    const Drive drive = [&data](bool reboot, const Runner& run, JournalSink& journal) {
        add_to_domain(data, reboot, run, journal);
    };
    EXPECT_EQ(kept_of_a_failed_first_stage(drive, OUTPUT_WITH_PAR), KEPT_OF_OUTPUT_WITH_PAR);
}

} // namespace
