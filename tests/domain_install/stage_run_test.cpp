// Running a stage list: the order, the observer, the first failure, the
// console's one tolerated failure, a stop signal, and what the journal gets.
#include "domain_install/stage_run.h"
#include "scratch_folder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <unistd.h>

#include "domain_install/machine_lock.h"
#include "fake_runner.h"
#include "join_record.h"
#include "recording_journal.h"
#include "stage_table.h"

namespace {

const JoinData DATA = join_record("corp.test", "admin", "ws01", "s3cret");

// Writes down what the observer is told, one word per call.
class Trace : public StageObserver {
public:
    std::vector<std::string> calls;
    // Indexes here count from zero, so the second of nine stages reads "start 1/9", while the
    // journal numbers the same stage 2. The text kept is stage.shown, the masked form.
    void starting(std::size_t index, std::size_t count, const Stage& stage) override
    {
        calls.push_back("start " + std::to_string(index) + "/" + std::to_string(count) + " " + stage.shown);
    }
    void passed(std::size_t index, std::size_t count) override
    {
        calls.push_back("pass " + std::to_string(index) + "/" + std::to_string(count));
    }
};

// The subject carries domain, login and host but no password. Tests that need another tolerance
// change the returned copy.
RunPlan console_join()
{
    return {Action::join, FrontEnd::console, RunSubject{DATA.domain_name, DATA.login, DATA.host},
            Tolerance::server_answer, ""};
}

// Condenses each journal entry to a line: "stage 2 1 p4" is the second stage, status 1, priority
// 4. The three stage message ids share one form, so the priority tells them apart: 6 for passed, 4
// for tolerated, 3 for failed. A field that was not written reads "<absent>".
std::vector<std::string> kinds(const RecordingJournal& sink)
{
    std::vector<std::string> out;
    for (const auto& entry : sink.entries) {
        const std::string id = entry["MESSAGE_ID"];
        out.push_back(id == RUN_STARTED_ID   ? "started"
                      : id == STAGE_PASSED_ID || id == STAGE_TOLERATED_ID || id == STAGE_FAILED_ID ? "stage " + entry["KORVANA_JOIN_STAGE"] + " " +
                                                   entry["KORVANA_JOIN_STATUS"] + " p" + entry["PRIORITY"]
                      : id == RUN_ENDED_ID   ? "ended " + entry["KORVANA_JOIN_OUTCOME"] + " " +
                                                 entry["KORVANA_JOIN_FAILED_STAGE"] + " p" + entry["PRIORITY"]
                                             : "?");
    }
    return out;
}

TEST(JoinStages, ShowTheJoinStageWithThePasswordMaskedAndRunItInClear)
{
    std::vector<Stage> stages = join_stages(DATA);
    std::vector<std::string> commands = get_stages(DATA);
    std::vector<std::string> shown = get_stages(join_record(DATA, PASSWORD_MASK));
    ASSERT_EQ(stages.size(), commands.size());
    for (std::size_t i = 0; i < stages.size(); ++i) {
        EXPECT_EQ(stages[i].command, commands[i]);
        EXPECT_EQ(stages[i].shown, shown[i]);
        EXPECT_EQ(stages[i].shown == stages[i].command, i != JOIN_STAGE_INDEX) << i;
        EXPECT_EQ(stages[i].join, i == JOIN_STAGE_INDEX) << i;
    }
}

TEST(RemovalStages, ShowEveryStageAsItRuns)
{
    std::vector<std::string> commands = del_stages("ws01.corp.test");
    std::vector<Stage> stages = removal_stages("ws01.corp.test");
    ASSERT_EQ(stages.size(), commands.size());
    for (std::size_t i = 0; i < stages.size(); ++i) {
        EXPECT_EQ(stages[i].command, commands[i]);
        EXPECT_EQ(stages[i].shown, stages[i].command);
        EXPECT_FALSE(stages[i].join) << "the join tool's removal stage tolerates nothing";
    }
}

TEST(RunStages, RunsEveryStageInOrderTellingTheObserverAndRecordsTheRun)
{
    FakeRunner fake;
    Trace trace;
    RecordingJournal sink;
    std::vector<Stage> stages = join_stages(DATA);
    RunResult result = run_stages(console_join(), stages, fake.runner(), trace, sink);

    EXPECT_TRUE(result.succeeded());
    EXPECT_EQ(fake.calls, get_stages(DATA));
    const std::size_t count = stages.size();
    const std::string of = "/" + std::to_string(count);
    ASSERT_EQ(trace.calls.size(), 2 * count);
    std::vector<std::string> expected = {"started"};
    for (std::size_t i = 0; i < count; ++i) {
        EXPECT_EQ(trace.calls[2 * i], "start " + std::to_string(i) + of + " " + stages[i].shown);
        EXPECT_EQ(trace.calls[2 * i + 1], "pass " + std::to_string(i) + of);
        expected.push_back("stage " + std::to_string(i + 1) + " 0 p6");
    }
    expected.push_back("ended success <absent> p6");
    EXPECT_EQ(kinds(sink), expected);
    for (const auto& entry : sink.entries)
        EXPECT_EQ(entry["KORVANA_JOIN_RUN"], result.run_id);
    EXPECT_EQ(sink.entries[2]["KORVANA_JOIN_COMMAND"], stages[1].shown);
    EXPECT_EQ(sink.entries[2]["KORVANA_JOIN_STAGES"], std::to_string(count));
}

TEST(RunStages, NoteTheRunInTheLockTheyAreGivenAndInNoOther)
{
    const ScratchFolder folder("run-lock");
    ASSERT_FALSE(folder.path().empty());
    const std::string path = folder.path() + "/lock";
    MachineLock given(path);
    ASSERT_EQ(given.take(FrontEnd::console, "alice"), MachineLock::Attempt::taken);
    FakeRunner fake;
    Trace trace;
    RecordingJournal sink;

    RunResult unlocked = run_stages(console_join(), join_stages(DATA), fake.runner(), trace, sink);
    EXPECT_EQ(given.holder().run, "") << "a plan without a lock touches none";
    RunPlan plan = console_join();
    plan.lock = &given;
    RunResult locked = run_stages(plan, join_stages(DATA), fake.runner(), trace, sink);
    EXPECT_NE(locked.run_id, unlocked.run_id);
    EXPECT_EQ(lock_holder(path)->run, locked.run_id);

    given.release();
}

TEST(RunStages, StopsAtTheFirstFailureAndRecordsWhichStage)
{
    FakeRunner fake;
    fake.fail(5, 2, "server = ipa");  // the output only matters to the join stage
    Trace trace;
    RecordingJournal sink;
    RunResult result = run_stages(console_join(), join_stages(DATA), fake.runner(), trace, sink);

    ASSERT_FALSE(result.succeeded());
    EXPECT_EQ(*result.failed, 4u);
    EXPECT_EQ(fake.calls.size(), 5u);
    EXPECT_EQ(trace.calls.back(), "start 4/" + std::to_string(stage_table().joins) + " " + join_stages(DATA)[4].shown)
        << "no pass after the failure";
    EXPECT_EQ(kinds(sink), (std::vector<std::string>{"started", "stage 1 0 p6", "stage 2 0 p6",
                                                     "stage 3 0 p6", "stage 4 0 p6", "stage 5 2 p3",
                                                     "ended failed 5 p3"}));
}

TEST(Tolerated, IsOnlyTheJoinStageExitingFrom1To128WithAServerInItsOutput)
{
    // An exit from 1 to 128 with "server = " on its standard output is the
    // join tool's "already joined" answer; a tool killed by a signal (a
    // negative status, or the shell's 128 + its number) crashed, whatever it
    // printed.
    const Stage join{"join", "join", true}, other{"other", "other", false};
    struct Case {
        const Stage& stage;
        CommandResult result;
        bool tolerated;
    } cases[] = {
        {join, {"ipa: server = ipa.corp.test\n", 1}, true},
        {join, {"xserver = y", 2}, true},
        {join, {"server = ipa", 128}, true},
        {join, {"", 1}, false},
        {join, {"server=ipa", 1}, false},
        {join, {"SERVER = ipa", 1}, false},
        {join, {"server = ipa", 129}, false},  // SIGHUP through the shell
        {join, {"server = ipa", 137}, false},  // SIGKILL
        {join, {"server = ipa", 139}, false},  // SIGSEGV
        {join, {"server = ipa", 255}, false},
        {join, {"server = ipa", -9}, false},   // the shell itself killed
        {join, {"server = ipa", -15}, false},
        {join, {"server = ipa", 0}, false},    // a pass is no failure to let pass
        {other, {"server = ipa", 1}, false},   // only the join tool's stage
        {other, {"server = ipa", 5}, false},
    };
    for (const Case& c : cases) {
        const std::string what = c.stage.command + " " + std::to_string(c.result.status);
        EXPECT_EQ(tolerated(Tolerance::server_answer, c.stage, c.result), c.tolerated) << what;
        EXPECT_FALSE(tolerated(Tolerance::none, c.stage, c.result)) << what;
    }
}

TEST(Tolerated, ReadsOnlyTheEndOfTheOutputOfAStageThatAStopSignalEnded)
{
    // The run ends as stopped whatever the verdict, and its record must not
    // wait for a search of gigabytes.
    const Stage join{"join", "join", true};
    const std::string far = "server = ipa\n" + std::string(RECORD_WINDOW, 'x');
    const std::string near = std::string(RECORD_WINDOW, 'x') + "\nserver = ipa";
    const struct {
        const std::string& output;
        int stop_signal;
        bool tolerated;
    } cases[] = {{far, 0, true}, {far, SIGTERM, false}, {near, SIGTERM, true}, {near, 0, true}};
    for (const auto& c : cases) {
        const CommandResult result{c.output, 1, c.stop_signal};
        EXPECT_EQ(tolerated(Tolerance::server_answer, join, result), c.tolerated)
            << c.output.substr(0, 6) << " " << c.stop_signal;
    }
}

// `count` lines of 16 bytes, "line 0000000042\n", numbered from `first`.
std::string numbered_lines(std::size_t first, std::size_t count)
{
    std::string text;
    char line[32];
    for (std::size_t n = first; n < first + count; ++n) {
        std::snprintf(line, sizeof line, "line %010zu\n", n);
        text += line;
    }
    return text;
}

std::string without_last(std::string text)
{
    text.pop_back();
    return text;
}

TEST(RecordWindow, IsAShortTextWholeAndOfALongOneTheWholeLinesOfItsEnd)
{
    // 8192 lines fill the window exactly.
    static_assert(RECORD_WINDOW == 8192 * 16, "the cases count lines of 16 bytes");
    const std::string lines = numbered_lines(0, 10000);
    const std::string long_line(3 * RECORD_WINDOW, 'o');
    const Redactor redactor({"s3cret-2024"});
    const struct {
        const char* what;
        std::string text, window;
        bool same_reason;  // its entry keeps what the whole text would give
    } cases[] = {
        {"a short text", "a\nb\n\n", "a\nb\n\n", true},
        {"a window that begins a line", lines, without_last(numbered_lines(1808, 8192)), true},
        {"one that begins inside a line", lines + "tail", numbered_lines(1809, 8191) + "tail", true},
        {"one long line", long_line + "\r\n", std::string(RECORD_WINDOW - 2, 'o'), true},
        {"line ends only", "x\n" + std::string(RECORD_WINDOW + 10, '\n'), "", false},
    };
    for (const auto& c : cases) {
        const std::string_view window = record_window(c.text, {"s3cret-2024"});
        EXPECT_EQ(window, c.window) << c.what;
        if (c.same_reason) {
            EXPECT_EQ(reason_tail(window, redactor), reason_tail(c.text, redactor)) << c.what;
        }
    }
}

TEST(RunStages, KeepNoLineOfAPasswordWithALineEndThatBeganBeforeTheRecordWindow)
{
    // The window begins inside the password's first line. Hidden from the
    // whole output, its second line would show from the window alone, the
    // rest of the window being one long line hidden for another password.
    const std::string password = "first line\nsecond line";
    for (const std::string& form : {password, std::string("first line\r\nsecond line")}) {
        const std::string long_line = std::string(RECORD_WINDOW - 34, 'o') + "s3cret-2024";
        const std::string output = numbered_lines(0, 100) + form + "\n" + long_line + "\nend\n";
        ASSERT_GT(output.size() - RECORD_WINDOW, output.find("first line") + 1) << "the window begins in it";
        ASSERT_LT(output.size() - RECORD_WINDOW, output.find("second line"));
        FakeRunner fake;
        fake.fail(2, 1, output);
        Trace trace;
        RecordingJournal sink;
        RunPlan plan = console_join();
        plan.secrets = {password, "s3cret-2024"};
        run_stages(plan, join_stages(DATA), fake.runner(), trace, sink);
        ASSERT_EQ(sink.entries.size(), 4u);
        EXPECT_EQ(sink.entries[2]["KORVANA_JOIN_STDOUT"], std::string(REDACTED_LINE) + "\nend") << form.size();
    }
}

TEST(RunStages, KeepNoPartOfTheLineThatOutputNotReadToItsEndStopsIn)
{
    // The unread rest of that line may hold the rest of a password. When
    // the line is longer than the record window, none of it is kept, and
    // finding where it begins costs no scan of the whole output.
    const std::string long_line(RECORD_WINDOW + 10, 'o');
    const struct {
        std::string output;
        std::string kept;
    } cases[] = {
        {"done\nhalf of s3cr", "done"},
        {"done\n", "done"},
        {"done\n" + long_line, ""},
    };
    for (const auto& c : cases) {
        FakeRunner fake;
        fake.fail(2, 1, c.output);
        fake.answers[2].output_unfinished = true;
        Trace trace;
        RecordingJournal sink;
        run_stages(console_join(), join_stages(DATA), fake.runner(), trace, sink);
        ASSERT_EQ(sink.entries.size(), 4u);
        const auto& entry = sink.entries[2];
        EXPECT_EQ(entry.has("KORVANA_JOIN_STDOUT") ? entry["KORVANA_JOIN_STDOUT"] : "", c.kept)
            << c.output.size();
    }
}

TEST(RunStages, LetsTheJoinToolsServerAnswerPassOnlyWhereTheRunToleratesIt)
{
    for (Tolerance tolerance : {Tolerance::server_answer, Tolerance::none}) {
        const StageTable table = stage_table();
        const std::string join = std::to_string(table.join_stage);
        FakeRunner fake;
        fake.fail(table.join_stage, 1, "server = ipa.corp.test");
        Trace trace;
        RecordingJournal sink;
        RunPlan plan = console_join();
        plan.tolerance = tolerance;
        RunResult result = run_stages(plan, join_stages(DATA), fake.runner(), trace, sink);
        if (tolerance == Tolerance::server_answer) {
            EXPECT_TRUE(result.succeeded());
            EXPECT_EQ(fake.calls.size(), table.joins);
            EXPECT_EQ(kinds(sink)[table.join_stage], "stage " + join + " 1 p4");
            EXPECT_EQ(kinds(sink).back(), "ended success <absent> p6");
        } else {
            EXPECT_EQ(result.failed, std::optional<std::size_t>(table.join_stage - 1));
            EXPECT_EQ(kinds(sink).back(), "ended failed " + join + " p3");
        }
    }
}

TEST(RunStages, HidesThePasswordInEveryFieldAndInTheEnvironmentTheStagesInherit)
{
    // A careless admin typed the password as the account too, and left it in
    // a variable, in JSON; the join tool repeats it in Python's quoting.
    setenv("KORVANA_TEST_SECRET", "{\"p\": \"s3cret\\u002d2024\"}", 1);
    FakeRunner fake;
    fake.fail(2, 1, "Command '['-p', 's3cret-2024']' failed\nsee the log");
    std::string seen_by_stage;
    Runner run = [&](const std::string& command) {
        seen_by_stage = getenv("KORVANA_TEST_SECRET");
        return fake.runner()(command);
    };
    Trace trace;
    RecordingJournal sink;
    RunPlan plan{Action::join, FrontEnd::console, RunSubject{"corp.test", "s3cret-2024", "ws01"},
                 Tolerance::none, "", password_forms("s3cret-2024")};
    run_stages(plan, join_stages(DATA), run, trace, sink);
    unsetenv("KORVANA_TEST_SECRET");
    EXPECT_EQ(seen_by_stage, "********");
    ASSERT_EQ(sink.entries.size(), 4u);
    EXPECT_EQ(sink.entries[2]["KORVANA_JOIN_STDOUT"], std::string(REDACTED_LINE) + "\nsee the log");
    for (const auto& entry : sink.entries) {
        EXPECT_EQ(entry["KORVANA_JOIN_ACCOUNT"], REDACTED_LINE);
        for (const std::string& field : entry.fields)
            EXPECT_EQ(field.find("s3cret-2024"), std::string::npos) << field;
    }
}

// The journal's entry of the first join stage, failed after writing
// `out` on its standard output and `err` on its standard error through the
// real runner (our standard error a file meanwhile, so that the runner
// captures the stage's), whose password is `password`.
RecordingJournal::Entry failed_stage_entry(const std::string& password, const std::string& out,
                                           const std::string& err)
{
    char out_name[] = "/tmp/korvana-out-XXXXXX", err_name[] = "/tmp/korvana-err-XXXXXX";
    close(mkstemp(out_name));
    close(mkstemp(err_name));
    std::ofstream(out_name, std::ios::binary) << out;
    std::ofstream(err_name, std::ios::binary) << err;
    const std::string line = std::string("cat ") + out_name + "; cat " + err_name + " >&2; exit 1";
    Runner run = [&](const std::string&) { return run_command(line); };
    fflush(stderr);
    const int saved = dup(2), relayed = open("/dev/null", O_WRONLY);
    dup2(relayed, 2);
    close(relayed);
    Trace trace;
    RecordingJournal sink;
    RunPlan plan = console_join();
    plan.secrets = password_forms(password);
    run_stages(plan, join_stages(DATA), run, trace, sink);
    dup2(saved, 2);
    close(saved);
    std::remove(out_name);
    std::remove(err_name);
    return sink.entries.at(1);
}

// Whether `text` holds any four bytes in a row of `password`.
bool holds_a_part(const std::string& text, const std::string& password)
{
    for (std::size_t at = 0; at + 4 <= password.size(); ++at)
        if (text.find(password.substr(at, 4)) != std::string::npos)
            return true;
    return false;
}

TEST(RunStages, KeepsNoPartOfAPasswordThatTheRunnersWindowOnStandardErrorCuts)
{
    // A tool repeats the password in long lines, each hidden whole; the
    // runner keeps the last ERRORS_KEPT bytes of them, which begin 6 bytes
    // into one of its occurrences: the rest of it begins the kept text.
    const std::string password = "Tr0ub4dor&3-xy";
    const std::string line = std::string(1000, 'y') + " password " + password + "\n";
    std::string err;
    while (err.size() < ERRORS_KEPT + line.size())
        err += line;
    const std::size_t cut = err.size() - ERRORS_KEPT;
    const std::size_t in = (cut / line.size()) * line.size() + line.size() - 1 - password.size();
    const std::size_t at = in + 6 >= cut ? in : in + line.size();
    err += std::string(at + 6 - cut, 'z');
    const RecordingJournal::Entry entry = failed_stage_entry(password, "", err);
    EXPECT_FALSE(holds_a_part(entry["KORVANA_JOIN_STDERR"], password)) << entry["KORVANA_JOIN_STDERR"];
    EXPECT_EQ(entry["KORVANA_JOIN_STDERR"].substr(0, std::string(REDACTED_LINE).size()), REDACTED_LINE);
}

TEST(RunStages, KeepsNoPartOfAPasswordWrappedWhereTheReasonsCutFalls)
{
    // The kept 4 KiB of standard output begin at the line that holds the
    // wrapped password's second half; its first half is on the line before.
    const std::string password = "wrapped-Пароль-2024";
    const std::string first = "the password is wrapped-Пар", second = "оль-2024";
    std::string after;
    for (int i = 0; after.size() < REASON_KEPT - 200; ++i)
        after += "\nline " + std::to_string(i) + std::string(60, '.');
    // The second line and what follows fill the 4 KiB, the first no longer fits.
    after += "\n" + std::string(REASON_KEPT - second.size() - after.size() - 2, 'b');
    const std::string out = first + "\n" + second + after + "\n";
    const RecordingJournal::Entry entry = failed_stage_entry(password, out, "");
    EXPECT_FALSE(holds_a_part(entry["KORVANA_JOIN_STDOUT"], "оль-2024")) << entry["KORVANA_JOIN_STDOUT"];
    EXPECT_NE(entry["KORVANA_JOIN_STDOUT"].find("line 3"), std::string::npos);
}

int stopped_by = 0;
// Returns instead of ending the process, so run_stages comes back and the test can inspect its
// result and the journal.
void note_stop(int sig)
{
    stopped_by = sig;
}

TEST(RunStages, RecordsAStageThatAStopSignalEndedThenTheStopBeforeEndingByIt)
{
    FakeRunner fake;
    // The fields are output, status and stop signal: the third command was ended by signal 15 and
    // reports status -15.
    fake.answers[3] = CommandResult{"", -15, 15};
    Trace trace;
    RecordingJournal sink;
    // Cleared so that a repeated run in the same process cannot pass on an old value.
    stopped_by = 0;
    RunResult result = run_stages(console_join(), join_stages(DATA), fake.runner(), trace, sink, note_stop);

    EXPECT_EQ(stopped_by, 15);
    EXPECT_EQ(fake.calls.size(), 3u);
    EXPECT_EQ(result.failed, std::optional<std::size_t>(2));
    // The start, three stages and the end make five. The stage entry has to come before the stop
    // entry, because with the default action the process is gone after the stop.
    ASSERT_EQ(sink.entries.size(), 5u);
    EXPECT_EQ(kinds(sink)[3], "stage 3 -15 p3");
    EXPECT_EQ(sink.entries[4]["KORVANA_JOIN_OUTCOME"], "stopped");
    EXPECT_EQ(sink.entries[4]["KORVANA_JOIN_SIGNAL"], "15");
    EXPECT_EQ(sink.entries[4]["PRIORITY"], "3");
}

TEST(RunStagesDeathTest, EndsTheProgramByTheStopSignalByDefault)
{
    // This style runs the test binary afresh for the child instead of continuing from a bare fork,
    // which matters if other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    FakeRunner fake;
    // Status 0 with a stop signal: the signal alone must end the run, even when the command itself
    // succeeded.
    fake.answers[1] = CommandResult{"", 0, SIGTERM};
    EXPECT_EXIT(
        {
            StageObserver quiet;
            RecordingJournal sink;
            run_stages(console_join(), join_stages(DATA), fake.runner(), quiet, sink);
        },
        testing::KilledBySignal(SIGTERM), "");
}

// Raises SIGTERM, under the program's own handlers, at one moment of a run.
class StopAt : public StageObserver {
public:
    explicit StopAt(std::size_t starting) : at_(starting) {}
    void starting(std::size_t index, std::size_t, const Stage&) override
    {
        if (index == at_)
            raise(SIGTERM);  // as while the echo of this stage waits for room
    }

private:
    std::size_t at_;
};

TEST(RunStagesDeathTest, RecordsAStopThatCameWhileNoStageRanWithTheLastStageThatEnded)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // (the stop comes: as stage 2 ends, on the echo of stage 3, on the
    // echo of the first stage)
    const struct {
        std::size_t after_call, on_echo, ended;
    } cases[] = {{2, 99, 2}, {0, 2, 2}, {0, 0, 0}};
    for (const auto& c : cases) {
        EXPECT_EXIT(
            {
                forward_stop_signals();
                std::size_t calls = 0;
                Runner runner = [&](const std::string&) {
                    if (++calls == c.after_call)
                        raise(SIGTERM);  // the stage has ended; no stage runs now
                    return CommandResult{};
                };
                StopAt observer(c.on_echo);
                RecordingJournal sink;
                stopped_by = 0;
                run_stages(console_join(), join_stages(DATA), runner, observer, sink, note_stop);
                const auto& end = sink.entries.back();
                std::fprintf(stderr, "entries %zu calls %zu outcome %s stage %s signal %s stop %d\n",
                             sink.entries.size(), calls, end["KORVANA_JOIN_OUTCOME"].c_str(),
                             end["KORVANA_JOIN_STAGE"].c_str(), end["KORVANA_JOIN_SIGNAL"].c_str(), stopped_by);
                _exit(0);
            },
            testing::ExitedWithCode(0),
            "entries " + std::to_string(c.ended + 2) + " calls " + std::to_string(c.ended) +
                " outcome stopped stage " + (c.ended ? std::to_string(c.ended) : "<absent>") +
                " signal 15 stop 15");
    }
}

TEST(RunStages, NeverPutsThePasswordInAnyField)
{
    for (std::string password : {"s3cret", "it's \"x\" \\ Пароль$`", "-Zq;rm"}) {
        const JoinData data = join_record(DATA, password);
        FakeRunner fake;
        fake.fail(2, 3);
        Trace trace;
        RecordingJournal sink;
        run_stages(console_join(), join_stages(data), fake.runner(), trace, sink);
        ASSERT_EQ(sink.entries.size(), 4u);
        for (const auto& entry : sink.entries) {
            for (const std::string& field : entry.fields) {
                EXPECT_EQ(field.find(password), std::string::npos) << field;
                EXPECT_EQ(field.find(shell_quote(password)), std::string::npos) << field;
            }
        }
    }
}

TEST(RunReboot, RecordsAOneStageRunOfItsOwnThatFollowsTheJoinAndIgnoresItsStatus)
{
    for (int status : {0, 1}) {
        FakeRunner fake;
        // Status 0 makes this an ordinary success, so both outcomes go through the same checks.
        fake.fail(1, status);
        RecordingJournal sink;
        run_reboot(FrontEnd::wizard, "0123456789abcdef0123456789abcdef", fake.runner(), sink);
        EXPECT_EQ(fake.calls, std::vector<std::string>{REBOOT_SCRIPT});
        // The start, the single stage and the end.
        ASSERT_EQ(sink.entries.size(), 3u);
        EXPECT_EQ(sink.entries[1]["KORVANA_JOIN_STAGES"], "1");
        EXPECT_EQ(sink.entries[1]["KORVANA_JOIN_COMMAND"], REBOOT_SCRIPT);
        EXPECT_EQ(sink.entries[2]["KORVANA_JOIN_OUTCOME"], status == 0 ? "success" : "failed");
        for (const auto& entry : sink.entries) {
            EXPECT_EQ(entry["KORVANA_JOIN_ACTION"], "reboot");
            EXPECT_EQ(entry["KORVANA_JOIN_FRONT_END"], "wizard");
            EXPECT_EQ(entry["KORVANA_JOIN_RUN_OF"], "0123456789abcdef0123456789abcdef");
            // The id passed in belongs to the join, so the reboot must get its own and refer to
            // the join only through KORVANA_JOIN_RUN_OF.
            EXPECT_NE(entry["KORVANA_JOIN_RUN"], "0123456789abcdef0123456789abcdef");
            EXPECT_FALSE(entry.has("KORVANA_JOIN_DOMAIN"));
            EXPECT_TRUE(entry.has("KORVANA_JOIN_HOST"));  // the machine restarted
        }
    }
}

} // namespace
