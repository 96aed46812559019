#pragma once

// What the tests of the console's two drivers (install_test.cpp,
// remove_test.cpp) share: the values they run with, what the echo and the
// error message show, and the checks that both drivers must pass alike.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "console_app/install.h"
#include "console_app/remove.h"
#include "domain_install/scripts.h"
#include "fake_runner.h"
#include "join_record.h"
#include "recording_journal.h"
#include "stage_table.h"

// Holds what is written to standard output (descriptor 1, where the echo
// goes) while it lives. On a failed test it hands the text to standard error,
// since gtest's own report went into it too.
class EchoCapture {
public:
    EchoCapture() : file_(std::tmpfile()), saved_(dup(STDOUT_FILENO))
    {
        std::fflush(stdout);
        dup2(fileno(file_), STDOUT_FILENO);
    }
    ~EchoCapture()
    {
        std::string captured = text();
        std::fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
        std::fclose(file_);
        if (::testing::Test::HasFailure())
            std::fprintf(stderr, "standard output meanwhile:\n%s", captured.c_str());
    }
    EchoCapture(const EchoCapture&) = delete;
    EchoCapture& operator=(const EchoCapture&) = delete;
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

inline const JoinData DATA = join_record("corp.test", "admin", "ws01", "s3cret");

// The removal's -u and its password.
inline const std::optional<std::string> ACCOUNT = "admin";
inline const std::optional<Secret> PASSWORD(std::in_place, "s3cret");

// The removal's credentials check, injected: it lets the stages in.
inline const CredentialsCheck LET_IN = [] { return std::optional<std::string>(); };

// The join stages as the echo and the error message show them.
inline std::vector<std::string> shown_stages(const JoinData& data)
{
    return get_stages(join_record(data, PASSWORD_MASK));
}

inline std::string lines(const std::vector<std::string>& stages)
{
    std::string text;
    for (const std::string& stage : stages)
        text += stage + "\n";
    return text;
}

inline std::vector<std::string> with_reboot(std::vector<std::string> stages)
{
    stages.push_back(REBOOT_SCRIPT);
    return stages;
}

inline std::string failure_message(const std::string& shown_stage)
{
    return "Команда " + shown_stage + " завершилась с ошибкой.";
}

inline std::string machine_short_name()
{
    const std::string name = read_host_name();
    return name.substr(0, name.find('.'));
}

// One driver's run, with the reboot asked for or not, into `journal`.
using Drive = std::function<void(bool reboot, const Runner& run, JournalSink& journal)>;

// The echo only informs: with a full disk behind standard output, `drive`
// (asked to reboot) still makes the calls `expected` (its stages and the
// reboot), and says so once at most.
inline void expect_every_stage_run_when_the_echo_cannot_be_written(const Drive& drive,
                                                                   const std::vector<std::string>& expected)
{
    int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    int saved = dup(STDOUT_FILENO);
    dup2(full, STDOUT_FILENO);
    std::ostringstream complaints;
    std::streambuf* saved_complaints = std::cerr.rdbuf(complaints.rdbuf());
    FakeRunner fake;
    RecordingJournal sink;
    EXPECT_NO_THROW(drive(true, fake.runner(), sink));
    std::cerr.rdbuf(saved_complaints);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    close(full);
    EXPECT_EQ(fake.calls, expected);
    // One report for the program's run, however many lines were lost (none
    // when an earlier test in this process already lost one).
    std::string text = complaints.str();
    EXPECT_LE(text.empty() ? 0 : std::count(text.begin(), text.end(), '\n'), 1) << text;
}

// `drive`, asked to reboot, records its run of `stages` stages and the
// reboot as two runs of the console, the reboot naming the run it follows;
// the run's entries name `subject`, the reboot's only the machine.
inline void expect_the_run_and_its_reboot_recorded_as_two_runs(const char* action, const Drive& drive,
                                                               std::size_t stages,
                                                               const std::map<std::string, std::string>& subject)
{
    FakeRunner fake;
    RecordingJournal sink;
    EchoCapture capture;
    drive(true, fake.runner(), sink);
    ASSERT_EQ(sink.entries.size(), stages + 2 + 3);
    const auto& run = sink.entries.front();
    const auto& reboot = sink.entries[stages + 2];
    for (std::size_t i = 0; i < sink.entries.size(); ++i) {
        const auto& entry = sink.entries[i];
        const bool of_reboot = i >= stages + 2;
        EXPECT_EQ(entry["KORVANA_JOIN_FRONT_END"], "console");
        EXPECT_EQ(entry["KORVANA_JOIN_ACTION"], of_reboot ? "reboot" : action);
        EXPECT_EQ(entry["KORVANA_JOIN_RUN"], (of_reboot ? reboot : run)["KORVANA_JOIN_RUN"]);
        EXPECT_EQ(entry["KORVANA_JOIN_RUN_OF"], of_reboot ? run["KORVANA_JOIN_RUN"] : "<absent>");
        // A reboot names only the machine it restarts.
        for (const auto& [name, value] : subject)
            EXPECT_EQ(entry[name], !of_reboot                    ? value
                                   : name == "KORVANA_JOIN_HOST" ? machine_short_name()
                                                                 : "<absent>")
                << name;
    }
    EXPECT_NE(run["KORVANA_JOIN_RUN"], reboot["KORVANA_JOIN_RUN"]);
    EXPECT_EQ(sink.entries[stages + 1]["KORVANA_JOIN_OUTCOME"], "success");
}

// What the record keeps of the output of `drive`'s first stage, which fails
// having written `output`.
inline std::string kept_of_a_failed_first_stage(const Drive& drive, const std::string& output)
{
    FakeRunner fake;
    fake.fail(1, 1, output);
    RecordingJournal sink;
    EchoCapture capture;
    EXPECT_THROW(drive(false, fake.runner(), sink), BashException);
    return sink.entries.size() < 2 ? "(not recorded)" : sink.entries[1]["KORVANA_JOIN_STDOUT"];
}

// "Пар" as make_join_data escapes it, and a stage's output that holds both:
// "Пар" is short, and only masked where it stands as given; the console
// passes it on escaped, which is long, and hides every line holding that.
inline const std::string ESCAPED_PAR = "\\u041f\\u0430\\u0440";
inline const std::string OUTPUT_WITH_PAR = "tool: Пар\nargs: ['-p', '" + ESCAPED_PAR + "']\nend";
inline const std::string KEPT_OF_OUTPUT_WITH_PAR = "tool: ********\n" + std::string(REDACTED_LINE) + "\nend";
