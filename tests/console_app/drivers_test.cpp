// The console join and removal, with the shared fake runner: it records the
// command lines and answers from a script instead of running anything.
#include "console_app/install.h"
#include "console_app/remove.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <fcntl.h>
#include <unistd.h>

#include "domain_install/scripts.h"
#include "fake_runner.h"
#include "join_record.h"
#include "recording_journal.h"
#include "stage_table.h"

namespace {

// Holds what is written to standard output (descriptor 1, where the echo
// goes) while it lives. On a failed test it hands the text to standard error,
// since gtest's own report went into it too.
class EchoCapture {
public:
    // Descriptor 1 must be duplicated into saved_ before the body points it at the temporary file,
    // because the duplicate is the only way back to the original output.
    EchoCapture() : file_(std::tmpfile()), saved_(dup(STDOUT_FILENO))
    {
        // Text that stdio still buffers from before belongs to the old output. Without this flush
        // it would come out later, into the temporary file, and count as echo.
        std::fflush(stdout);
        dup2(fileno(file_), STDOUT_FILENO);
    }
    ~EchoCapture()
    {
        std::string captured = text();
        // Whatever stdio still buffers must leave while descriptor 1 is the temporary file, or it
        // would appear on the restored output.
        std::fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
        std::fclose(file_);
        if (::testing::Test::HasFailure())
            std::fprintf(stderr, "standard output meanwhile:\n%s", captured.c_str());
    }
    // Can be called in the middle of a run. Descriptor 1 shares its file offset with file_, and
    // pread leaves that offset alone, so the next echoed line still lands at the end of the text.
    std::string text() const
    {
        std::string out;
        char buf[4096];
        ssize_t n;
        for (off_t at = 0; (n = pread(fileno(file_), buf, sizeof buf, at)) > 0; at += n)
            out.append(buf, static_cast<size_t>(n));
        return out;
    }

private:
    FILE* file_;
    int saved_;
};

const JoinData DATA = join_record("corp.test", "admin", "ws01", "s3cret");

// The removal's -u and its password.
const std::optional<std::string> ACCOUNT = "admin";
const std::optional<Secret> PASSWORD(std::in_place, "s3cret");

// The removal's credentials check, injected: it lets the stages in.
const CredentialsCheck LET_IN = [] { return std::optional<std::string>(); };

// The join stages as the echo and the error message show them.
std::vector<std::string> shown_stages(const JoinData& data)
{
    // The mask goes in as the password before the commands are built, instead of being searched
    // for in finished commands. A password that equals the account or the domain therefore leaves
    // those words readable.
    return get_stages(join_record(data, PASSWORD_MASK));
}

std::string lines(const std::vector<std::string>& stages)
{
    std::string text;
    for (const std::string& stage : stages)
        text += stage + "\n";
    return text;
}

// Takes the list by value, so the caller's own list stays without the reboot.
std::vector<std::string> with_reboot(std::vector<std::string> stages)
{
    stages.push_back(REBOOT_SCRIPT);
    return stages;
}

std::string failure_message(const std::string& shown_stage)
{
    return "Команда " + shown_stage + " завершилась с ошибкой.";
}

// Each pass has a fresh runner and capture, so the calls and the echo of the run without a reboot
// can't leak into the run with one.
TEST(AddToDomain, RunsTheJoinStagesInOrderAndTheRebootOnlyWhenAsked)
{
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
    // The hook runs inside each call, when fake.calls already includes that call. At call 2 the
    // capture must hold exactly the first two shown lines: a stage echoed only after running would
    // leave one, and echoing all stages up front would give too many.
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
        const std::size_t join = stage_table().join_stage;
        // Failing at the join stage makes the error message quote the command that carries the
        // password, so one run checks both the echo and the message.
        fake.fail(join);
        EchoCapture capture;
        std::string message;
        try {
            add_to_domain(data, false, fake.runner());
        } catch (const BashException& e) {
            message = e.what();
        }
        const std::vector<std::string> all_shown = shown_stages(data);
        // The stage number counts from 1, so it is also the length of the list up to and including
        // the failing stage. With join at 3, elements 0 to 2 are kept and back() is the join
        // command.
        const std::vector<std::string> shown(all_shown.begin(), all_shown.begin() + static_cast<long>(join));
        EXPECT_EQ(message, failure_message(shown.back())) << password;
        EXPECT_EQ(capture.text(), lines(shown)) << password;
        std::vector<std::string> stages = get_stages(data);
        EXPECT_EQ(fake.calls, std::vector<std::string>(stages.begin(), stages.begin() + static_cast<long>(join)))
            << "the real command runs";
        // The empty password and "*" rest on the exact comparisons above. The others are also
        // searched for as a quoted word after -p, since a bare "admin" or "-y" legitimately occurs
        // elsewhere in the command.
        if (!password.empty() && password != "*") {
            EXPECT_EQ(capture.text().find("-p " + shell_quote(password)), std::string::npos) << password;
        }
    }
}

TEST(AddToDomain, LetsTheJoinToolsServerAnswerPassAndStopsAtAnyOtherFailure)
{
    // The join tool is call join_stage; which answers count as its "already
    // joined" answer is tolerated()'s, tested with the loop (stage_run_test.cpp).
    const StageTable table = stage_table();
    // Here: the console join tolerates it, and nothing else.
    struct Case {
        // A call number counted from 1; the matching shown stage is at index failing - 1.
        size_t failing;
        CommandResult answer;
        bool tolerated;
    } cases[] = {
        {table.join_stage, {"ipa: server = ipa.corp.test\n", 1}, true},
        {table.join_stage, {"server = ipa", 137}, false},  // the tool killed, whatever it printed
        {table.join_stage + 1, {"server = ipa", 1}, false},  // only the join tool's stage
    };
    // The reboot is asked for each time, so a tolerated answer must lead to table.joins + 1 calls:
    // every join stage plus the reboot. An answer that isn't tolerated ends the list at the
    // failing call itself.
    for (const Case& c : cases) {
        FakeRunner fake;
        fake.answers[c.failing] = c.answer;
        EchoCapture capture;
        bool thrown = false;
        try {
            add_to_domain(DATA, true, fake.runner());
        } catch (const BashException& e) {
            thrown = true;
            EXPECT_EQ(e.what(), failure_message(shown_stages(DATA)[c.failing - 1]));
        }
        EXPECT_EQ(thrown, !c.tolerated) << c.failing << " " << c.answer.status;
        // A failure stops everything after it, the reboot included.
        EXPECT_EQ(fake.calls.size(), c.tolerated ? table.joins + 1 : c.failing)
            << c.failing << " " << c.answer.status;
    }
}

TEST(AddToDomain, CountsAKilledStageAsAFailure)
{
    FakeRunner fake;
    // The status is negative here, so a check for values above zero would miss it. The run must
    // end with the fifth call although a reboot was asked for.
    fake.fail(5, -9);
    EchoCapture capture;
    EXPECT_THROW(add_to_domain(DATA, true, fake.runner()), BashException);
    EXPECT_EQ(fake.calls.size(), 5u);
}

TEST(Drivers, RunEveryStageWhenTheEchoCannotBeWritten)
{
    // The echo only informs: a full disk behind standard output stops nothing.
    int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    // Checked before anything is redirected, because a failed ASSERT returns at once and would
    // skip the restoring below.
    ASSERT_GE(full, 0);
    int saved = dup(STDOUT_FILENO);
    dup2(full, STDOUT_FILENO);
    std::ostringstream complaints;
    // The complaint goes to std::cerr, whose buffer is swapped for a string. The old buffer has to
    // be put back before complaints is destroyed, or std::cerr would be left pointing at a dead
    // object.
    std::streambuf* saved_complaints = std::cerr.rdbuf(complaints.rdbuf());
    FakeRunner join, removal;
    // EXPECT_NO_THROW catches what a driver throws, so the second driver still runs and both
    // streams are restored even after a failure.
    EXPECT_NO_THROW(add_to_domain(DATA, true, join.runner()));
    EXPECT_NO_THROW(remove_from_domain(ACCOUNT, PASSWORD, LET_IN, true, removal.runner()));
    std::cerr.rdbuf(saved_complaints);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    close(full);
    EXPECT_EQ(join.calls, with_reboot(get_stages(DATA)));
    EXPECT_EQ(removal.calls, with_reboot(del_stages(read_host_name())));
    // One report for the program's run, however many lines were lost (none
    // when an earlier test in this process already lost one).
    std::string text = complaints.str();
    // Each report is one line, so counting line ends counts reports. Both drivers lost their echo
    // above, and together they may add one line at most.
    EXPECT_LE(text.empty() ? 0 : std::count(text.begin(), text.end(), '\n'), 1) << text;
}

TEST(RemoveFromDomain, RunsItsStagesAndTheRebootOnlyWhenAsked)
{
    for (bool reboot : {false, true}) {
        FakeRunner fake;
        EchoCapture capture;
        remove_from_domain(ACCOUNT, PASSWORD, LET_IN, reboot, fake.runner());
        std::vector<std::string> stages = del_stages(read_host_name());
        EXPECT_EQ(fake.calls, reboot ? with_reboot(stages) : stages);
        // Compared with the real commands and no mask, since the removal's stages carry no
        // password. The reboot is missing from the echo here too.
        EXPECT_EQ(capture.text(), lines(stages));
    }
}

// The answer used here, "server = ipa" with status 1, has the form that the join accepts from its
// tool. The removal must treat it as a failure at whichever stage it comes.
TEST(RemoveFromDomain, StopsAtAnyFailureEvenAJoinToolReportingAServer)
{
    // The first, the join tool's "-U -y", and the last.
    const std::vector<std::string> listed = del_stages(read_host_name());
    // rfind with position 0 can match only at the start of the string, so this finds the first
    // stage whose command begins with the join tool.
    const auto tool = std::find_if(listed.begin(), listed.end(),
                                   [](const std::string& stage) { return stage.rfind(JOIN_TOOL, 0) == 0; });
    ASSERT_NE(tool, listed.end());
    // The iterator distance counts from 0 and the runner's calls from 1, hence the + 1: a tool at
    // index 2 is call 3. The ASSERT above keeps an end iterator from giving a call past the last
    // stage.
    for (size_t failing : {std::size_t{1}, static_cast<std::size_t>(tool - listed.begin()) + 1, listed.size()}) {
        FakeRunner fake;
        fake.fail(failing, 1, "server = ipa");
        EchoCapture capture;
        std::string message;
        try {
            remove_from_domain(std::nullopt, std::nullopt, LET_IN, true, fake.runner());
        } catch (const BashException& e) {
            message = e.what();
        }
        std::vector<std::string> stages = del_stages(read_host_name());
        EXPECT_EQ(message, failure_message(stages[failing - 1]));
        EXPECT_EQ(fake.calls, std::vector<std::string>(stages.begin(), stages.begin() + static_cast<long>(failing)));
    }
}

// Cuts the host name at its first dot: "ws01.corp.test" gives "ws01". A name without a dot comes
// back whole, because find then returns npos and substr takes everything.
std::string machine_short_name()
{
    const std::string name = read_host_name();
    return name.substr(0, name.find('.'));
}

TEST(Drivers, RecordTheRunAndTheRebootThatFollowsItAsTwoRunsOfTheConsole)
{
    struct Case {
        const char* action;
        std::function<void(const Runner&, JournalSink&)> drive;
        std::size_t stages;
        // Field names with the values that the run's own entries must hold. The reboot's entries
        // are checked against the same names, but with other expected values.
        std::map<std::string, std::string> subject;
    } cases[] = {
        {"join", [](const Runner& run, JournalSink& sink) { add_to_domain(DATA, true, run, sink); },
         stage_table().joins,
         {{"KORVANA_JOIN_DOMAIN", "corp.test"}, {"KORVANA_JOIN_ACCOUNT", "admin"}, {"KORVANA_JOIN_HOST", "ws01"}}},
        {"remove", [](const Runner& run, JournalSink& sink) { remove_from_domain(ACCOUNT, PASSWORD, LET_IN, true, run, sink); },
         stage_table().removals,
         {{"KORVANA_JOIN_DOMAIN", "<absent>"}, {"KORVANA_JOIN_ACCOUNT", "admin"},
          {"KORVANA_JOIN_HOST", machine_short_name()}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        FakeRunner fake;
        RecordingJournal sink;
        EchoCapture capture;
        c.drive(fake.runner(), sink);
        // A run leaves an opening entry, one for each stage and a closing one; the last three
        // belong to the reboot. With 4 stages, entries 0 to 5 are the run, its outcome is in entry
        // 5, and the reboot starts at entry 6. The ASSERT also guards the indexing below.
        ASSERT_EQ(sink.entries.size(), c.stages + 2 + 3);
        const auto& run = sink.entries.front();
        const auto& reboot = sink.entries[c.stages + 2];
        for (std::size_t i = 0; i < sink.entries.size(); ++i) {
            const auto& entry = sink.entries[i];
            const bool of_reboot = i >= c.stages + 2;
            EXPECT_EQ(entry["KORVANA_JOIN_FRONT_END"], "console");
            EXPECT_EQ(entry["KORVANA_JOIN_ACTION"], of_reboot ? "reboot" : c.action);
            // Each entry is compared with the first entry of its own run, which proves one
            // identifier throughout a run. That alone would also hold if both runs shared an
            // identifier, so the check after the loop requires them to differ.
            EXPECT_EQ(entry["KORVANA_JOIN_RUN"], (of_reboot ? reboot : run)["KORVANA_JOIN_RUN"]);
            EXPECT_EQ(entry["KORVANA_JOIN_RUN_OF"], of_reboot ? run["KORVANA_JOIN_RUN"] : "<absent>");
            // A reboot names only the machine it restarts.
            for (const auto& [name, value] : c.subject)
                EXPECT_EQ(entry[name], !of_reboot                    ? value
                                       : name == "KORVANA_JOIN_HOST" ? machine_short_name()
                                                                     : "<absent>")
                    << name;
        }
        EXPECT_NE(run["KORVANA_JOIN_RUN"], reboot["KORVANA_JOIN_RUN"]);
        EXPECT_EQ(sink.entries[c.stages + 1]["KORVANA_JOIN_OUTCOME"], "success");
    }
}

// Runs the removal once with credentials and once without. If the account or the password reached
// any command line, the two lists of calls would differ.
TEST(RemoveFromDomain, GivesItsAccountAndPasswordToNoStage)
{
    FakeRunner a, b;
    EchoCapture capture;
    remove_from_domain(ACCOUNT, PASSWORD, LET_IN, false, a.runner());
    remove_from_domain(std::nullopt, std::nullopt, LET_IN, false, b.runner());
    EXPECT_EQ(a.calls, b.calls);
}

TEST(RemoveFromDomain, RefusedByItsCredentialsCheckRunsNothingAndRecordsTheRefusal)
{
    FakeRunner fake;
    RecordingJournal sink;
    EchoCapture capture;
    bool checked = false;
    // The reason deliberately contains the password, so the record's redaction can be tested as
    // well. The flag proves that the refusal came from this check.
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
    // The exception carries the reason in full, after the fixed prefix; only the journal entry
    // examined below has it hidden.
    EXPECT_EQ(message, std::string(REMOVAL_REFUSED) + "нет билета s3cret");
    EXPECT_TRUE(fake.calls.empty()) << "no stage, and no reboot";
    EXPECT_EQ(capture.text(), "") << "nothing echoed";
    // Just the opening and the closing entry: no stage ran, so nothing stands between them, and no
    // reboot run follows.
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
    // Starts at a value the check would not store, so the 0 expected below shows both that the
    // check ran and that no stage came before it.
    std::size_t calls_at_check = 99;
    remove_from_domain(ACCOUNT, PASSWORD, [&] {
        calls_at_check = fake.calls.size();
        return std::optional<std::string>();
    }, false, fake.runner());
    EXPECT_EQ(calls_at_check, 0u);
    EXPECT_EQ(fake.calls, del_stages(read_host_name()));
}

} // namespace
