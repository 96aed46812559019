// The console removal, with the shared fake runner: it records the command
// lines and answers from a script instead of running anything.
#include "console_app/remove.h"

#include <gtest/gtest.h>

#include "console_drivers.h"

namespace {

// The removal's counterpart for the shared helpers, with the account, the password and a
// credentials check that lets the run go on all fixed.
void removal(bool reboot, const Runner& run, JournalSink& journal)
{
    remove_from_domain(ACCOUNT, PASSWORD, LET_IN, reboot, run, journal);
}

TEST(RemoveFromDomain, RunsItsStagesAndTheRebootOnlyWhenAsked)
{
    for (bool reboot : {false, true}) {
        FakeRunner fake;
        EchoCapture capture;
        remove_from_domain(ACCOUNT, PASSWORD, LET_IN, reboot, fake.runner());
        // The expected stages are built with the same host name reading as the run needs, so the
        // test does not depend on the machine's name. The echo is compared with these very stages,
        // since no password enters them and nothing needs a mask.
        std::vector<std::string> stages = del_stages(read_host_name());
        EXPECT_EQ(fake.calls, reboot ? with_reboot(stages) : stages);
        EXPECT_EQ(capture.text(), lines(stages));
    }
}

TEST(RemoveFromDomain, StopsAtAnyFailureEvenAJoinToolReportingAServer)
{
    // The first, the join tool's "-U -y", and the last.
    const std::vector<std::string> listed = del_stages(read_host_name());
    // rfind with position 0 matches only at the start, so this finds the stage whose command
    // begins with the join tool.
    const auto tool = std::find_if(listed.begin(), listed.end(),
                                   [](const std::string& stage) { return stage.rfind(JOIN_TOOL, 0) == 0; });
    // Must stop the test when nothing is found: the distance to end() would otherwise give a stage
    // number past the list.
    ASSERT_NE(tool, listed.end());
    // Stage numbers count from 1 and the iterator's distance from 0, hence the + 1. For a tool at
    // index 2 the failing call is the third.
    for (size_t failing : {std::size_t{1}, static_cast<std::size_t>(tool - listed.begin()) + 1, listed.size()}) {
        FakeRunner fake;
        // Status 1 with a server line is the kind of answer the join lets pass. Here it has to end
        // the run at each of the three places.
        fake.fail(failing, 1, "server = ipa");
        EchoCapture capture;
        std::string message;
        try {
            // The reboot is asked for, so the list of calls ending at the failed stage also shows
            // that a failure keeps the machine from restarting.
            remove_from_domain(std::nullopt, std::nullopt, LET_IN, true, fake.runner());
        } catch (const BashException& e) {
            message = e.what();
        }
        std::vector<std::string> stages = del_stages(read_host_name());
        EXPECT_EQ(message, failure_message(stages[failing - 1]));
        EXPECT_EQ(fake.calls, std::vector<std::string>(stages.begin(), stages.begin() + static_cast<long>(failing)));
    }
}

TEST(RemoveFromDomain, RunsEveryStageWhenTheEchoCannotBeWritten)
{
    expect_every_stage_run_when_the_echo_cannot_be_written(removal, with_reboot(del_stages(read_host_name())));
}

TEST(RemoveFromDomain, RecordsTheRemovalAndTheRebootThatFollowsItAsTwoRunsOfTheConsole)
{
    // A removal is given no domain, so that field must be missing rather than empty. The host is
    // the machine's own short name, as the caller passes none.
    expect_the_run_and_its_reboot_recorded_as_two_runs("remove", removal, stage_table().removals,
                                                       {{"KORVANA_JOIN_DOMAIN", "<absent>"},
                                                        {"KORVANA_JOIN_ACCOUNT", "admin"},
                                                        {"KORVANA_JOIN_HOST", machine_short_name()}});
}

TEST(RemoveFromDomain, GivesItsAccountAndPasswordToNoStage)
{
    // Two runs that differ only in having an account and a password must give the same command
    // lines. Equal lists show that neither value reaches a command, where it could be read by
    // others in the process list.
    FakeRunner a, b;
    EchoCapture capture;
    remove_from_domain(ACCOUNT, PASSWORD, LET_IN, false, a.runner());
    remove_from_domain(std::nullopt, std::nullopt, LET_IN, false, b.runner());
    EXPECT_EQ(a.calls, b.calls);
}

TEST(RemoveFromDomain, HidesThePasswordAsGivenAndEscapedInItsRecord)
{
    // Built in place inside the optional, and held by reference in the drive below, so it has to
    // outlive the calls made through it.
    const std::optional<Secret> given(std::in_place, "Пар");  // -p as given
    const Drive drive = [&given](bool reboot, const Runner& run, JournalSink& journal) {
        remove_from_domain(ACCOUNT, given, LET_IN, reboot, run, journal);
    };
    EXPECT_EQ(kept_of_a_failed_first_stage(drive, OUTPUT_WITH_PAR), KEPT_OF_OUTPUT_WITH_PAR);
}

TEST(RemoveFromDomain, RefusedByItsCredentialsCheckRunsNothingAndRecordsTheRefusal)
{
    FakeRunner fake;
    RecordingJournal sink;
    EchoCapture capture;
    bool checked = false;
    // A text returned by the check refuses the run and an empty optional lets it go on. This text
    // contains the password on purpose, so that the record has something to hide.
    const CredentialsCheck refuse = [&] {
        checked = true;
        return std::optional<std::string>("нет билета s3cret");
    };
    std::string message;
    try {
        remove_from_domain(ACCOUNT, PASSWORD, refuse, true, fake.runner(), sink);
    } catch (const RemovalRefused& e) {
        message = e.what();
    }
    EXPECT_TRUE(checked);
    // The caller gets the reason word for word after the fixed prefix; only the journal's copy is
    // redacted.
    EXPECT_EQ(message, std::string(REMOVAL_REFUSED) + "нет билета s3cret");
    EXPECT_TRUE(fake.calls.empty()) << "no stage, and no reboot";
    EXPECT_EQ(capture.text(), "") << "nothing echoed";
    // One entry for the start and one for the end. There are no stage entries between them, and no
    // second run for the reboot that was asked for.
    ASSERT_EQ(sink.entries.size(), 2u);
    EXPECT_EQ(sink.entries[0]["KORVANA_JOIN_ACTION"], "remove");
    EXPECT_EQ(sink.entries[1]["KORVANA_JOIN_OUTCOME"], "refused");
    EXPECT_EQ(sink.entries[1]["KORVANA_JOIN_ACCOUNT"], "admin");
    EXPECT_EQ(sink.entries[1]["KORVANA_JOIN_HOST"], machine_short_name());
    // The reason is recorded, by the run's redactor: this one named the password.
    const std::string reason = sink.entries[1]["MESSAGE"];
    EXPECT_NE(reason.find("[строка скрыта"), std::string::npos) << reason;
    EXPECT_EQ(reason.find("s3cret"), std::string::npos) << reason;
}

TEST(RemoveFromDomain, ChecksItsCredentialsBeforeTheFirstStage)
{
    FakeRunner fake;
    EchoCapture capture;
    // Starts at a number the check would not set, so the test also fails if the check is never
    // called. Starting from 0 would hide that.
    std::size_t calls_at_check = 99;
    remove_from_domain(ACCOUNT, PASSWORD, [&] {
        calls_at_check = fake.calls.size();
        return std::optional<std::string>();
    }, false, fake.runner());
    EXPECT_EQ(calls_at_check, 0u);
    EXPECT_EQ(fake.calls, del_stages(read_host_name()));
}

} // namespace
