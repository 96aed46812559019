// The journal record of a run: who asked, the run id, and what each kind of
// entry carries.
#include "domain_install/journal.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "recording_journal.h"

namespace {

// regex_match needs the whole text to fit, so 31 or 33 digits, capitals or dashes all fail.
bool is_id128(const std::string& text)
{
    return std::regex_match(text, std::regex("[0-9a-f]{32}"));
}

TEST(AdminName, PrefersSudoThenPkexecThenTheLoginThenTheRealUser)
{
    // A null pointer stands for a variable that is not set, and nullopt for a login uid that is
    // not known. The sources in a row mostly disagree, so taking the wrong one shows in the name.
    struct Case {
        const char* sudo_user;
        const char* pkexec_uid;
        std::optional<uid_t> login_uid;
        uid_t real_uid;
        std::string expected;
    } cases[] = {
        {"alice", "0", 0, 0, "alice"},
        {"", "0", 1, 1, "root"},             // an empty SUDO_USER is not set
        {nullptr, "0", 1, 1, "root"},
        {nullptr, "4000000", 0, 0, "4000000"},  // a uid without a name: its number
        {nullptr, "x1", 0, 0, "x1"},         // not a uid: as it stands
        {nullptr, nullptr, 0, 1, "root"},
        {nullptr, "", 0, 1, "root"},
        {nullptr, nullptr, 4000001, 0, "4000001"},
        {nullptr, nullptr, std::nullopt, 0, "root"},
        {nullptr, nullptr, std::nullopt, 4000002, "4000002"},
    };
    // In the row with "", "0", 1, 1 the empty sudo name is passed over and the pkexec uid 0 gives
    // root, although both other uids are 1. With both variables null, a login uid of 0 wins over a
    // real uid of 1. The uids from 4000000 up are expected to have no account on the test machine,
    // so they come back as digits.
    for (const Case& c : cases) {
        EXPECT_EQ(admin_name(c.sudo_user, c.pkexec_uid, c.login_uid, c.real_uid), c.expected)
            << (c.sudo_user ? c.sudo_user : "-") << " " << (c.pkexec_uid ? c.pkexec_uid : "-");
    }
}

TEST(NewRunId, IsThirtyTwoLowerCaseHexDigitsAndNewEachTime)
{
    // A set drops duplicates, so its size reaches 20 only when all the ids differ.
    std::set<std::string> ids;
    for (int i = 0; i < 20; ++i) {
        std::string id = new_run_id();
        EXPECT_TRUE(is_id128(id)) << id;
        ids.insert(id);
    }
    EXPECT_EQ(ids.size(), 20u);
}

TEST(RunJournal, EveryEntryCarriesTheRunsCommonFields)
{
    RecordingJournal sink;
    // The empty string is the id of the run this one follows: there is none, so no entry may have
    // KORVANA_JOIN_RUN_OF. The administrator's name is given outright, which keeps the expected
    // text free of whoever runs the tests.
    RunJournal record(sink, Action::join, FrontEnd::wizard,
                      RunSubject{"corp.test", "admin", "ws01"}, "", std::string("alice"));
    record.started();
    record.stage_ended(1, 9, "systemctl stop x", 0, std::chrono::milliseconds(12), Verdict::passed);
    record.ended(Outcome::success);

    ASSERT_EQ(sink.entries.size(), 3u);
    // column() gathers one field from the entries in the order they were sent, so this checks the
    // order of the three kinds as well as their ids.
    EXPECT_EQ(sink.column("MESSAGE_ID"),
              (std::vector<std::string>{RUN_STARTED_ID, STAGE_ENDED_ID, RUN_ENDED_ID}));
    // The common fields are looked for in each entry, not just the first, so that one entry alone
    // is enough to tell whose run it belongs to.
    for (const auto& entry : sink.entries) {
        EXPECT_TRUE(is_id128(entry["MESSAGE_ID"]));
        EXPECT_EQ(entry["SYSLOG_IDENTIFIER"], "korvana-join");
        EXPECT_EQ(entry["KORVANA_JOIN_RUN"], record.run_id());
        EXPECT_EQ(entry["KORVANA_JOIN_ACTION"], "join");
        EXPECT_EQ(entry["KORVANA_JOIN_FRONT_END"], "wizard");
        EXPECT_EQ(entry["KORVANA_JOIN_ADMIN"], "alice");
        EXPECT_EQ(entry["KORVANA_JOIN_DOMAIN"], "corp.test");
        EXPECT_EQ(entry["KORVANA_JOIN_ACCOUNT"], "admin");
        EXPECT_EQ(entry["KORVANA_JOIN_HOST"], "ws01");
        EXPECT_FALSE(entry.has("KORVANA_JOIN_RUN_OF"));
    }
    EXPECT_TRUE(is_id128(record.run_id()));
    EXPECT_EQ(sink.entries[0]["MESSAGE"],
              "Начат ввод компьютера в домен: домен «corp.test», компьютер «ws01», "
              "учетная запись «admin», администратор alice.");
}

TEST(RunJournal, ARebootNamesTheRunItFollowsAndNoSubject)
{
    RecordingJournal sink;
    // The subject is left at its defaults. Its fields must then be missing altogether, and the
    // message must go straight from the action to the administrator.
    RunJournal record(sink, Action::reboot, FrontEnd::console, RunSubject{}, "0123456789abcdef0123456789abcdef",
                      std::string("root"));
    record.started();
    const auto& entry = sink.entries.at(0);
    EXPECT_EQ(entry["KORVANA_JOIN_ACTION"], "reboot");
    EXPECT_EQ(entry["KORVANA_JOIN_FRONT_END"], "console");
    EXPECT_EQ(entry["KORVANA_JOIN_RUN_OF"], "0123456789abcdef0123456789abcdef");
    for (const char* name : {"KORVANA_JOIN_DOMAIN", "KORVANA_JOIN_ACCOUNT", "KORVANA_JOIN_HOST"})
        EXPECT_FALSE(entry.has(name)) << name;
    EXPECT_EQ(entry["MESSAGE"], "Начата перезагрузка компьютера: администратор root.");
}

TEST(RunJournal, AStageEntryGivesItsPlaceStatusDurationAndAPriorityByVerdict)
{
    // Status 1 appears with two verdicts, tolerated and failed, and gets priority 4 and 3: the
    // priority follows the verdict and not the status. The numbers are the syslog levels, 6 for
    // information, 4 for a warning and 3 for an error.
    struct Case {
        int status;
        Verdict verdict;
        std::string priority;
        std::string message;
    } cases[] = {
        {0, Verdict::passed, "6", "Этап 2 из 9 завершился с кодом 0: cmd 'a b'"},
        {1, Verdict::tolerated, "4",
         "Этап 2 из 9 завершился с кодом 1 (допускается: программа ввода в домен назвала сервер): "
         "cmd 'a b'"},
        {1, Verdict::failed, "3", "Этап 2 из 9 завершился с кодом 1: cmd 'a b'"},
        {-15, Verdict::failed, "3", "Этап 2 из 9 завершился по сигналу SIGTERM: cmd 'a b'"},
    };
    for (const Case& c : cases) {
        RecordingJournal sink;
        RunJournal record(sink, Action::join, FrontEnd::console, RunSubject{}, "", std::string("root"));
        record.stage_ended(2, 9, "cmd 'a b'", c.status, std::chrono::milliseconds(1500), c.verdict);
        const auto& entry = sink.entries.at(0);
        EXPECT_EQ(entry["PRIORITY"], c.priority) << c.status;
        EXPECT_EQ(entry["KORVANA_JOIN_STAGE"], "2");
        EXPECT_EQ(entry["KORVANA_JOIN_STAGES"], "9");
        EXPECT_EQ(entry["KORVANA_JOIN_COMMAND"], "cmd 'a b'");
        // The field keeps the signed number. For -15 it holds "-15", while the message turns the
        // same value into the signal's name, SIGTERM.
        EXPECT_EQ(entry["KORVANA_JOIN_STATUS"], std::to_string(c.status));
        EXPECT_EQ(entry["KORVANA_JOIN_DURATION_MS"], "1500");
        EXPECT_EQ(entry["MESSAGE"], c.message);
    }
}

TEST(RunJournal, TheEndGivesTheOutcomeAndWhereItFailedOrStopped)
{
    // A stage of 0 means that no stage is to blame, and a signal of 0 that none stopped the run.
    // So the failure with stage 0 has no KORVANA_JOIN_FAILED_STAGE, and its message goes straight
    // to the detail. A stopped run names its stage in the message only: stage 3 with signal 15
    // gives KORVANA_JOIN_SIGNAL and still no failed stage.
    struct Case {
        Outcome outcome;
        std::size_t stage;
        std::string detail;
        int signal;
        std::map<std::string, std::string> fields;  // "<absent>" for a field that must not be there
    } cases[] = {
        {Outcome::success, 0, "", 0,
         {{"KORVANA_JOIN_OUTCOME", "success"}, {"PRIORITY", "6"}, {"KORVANA_JOIN_FAILED_STAGE", "<absent>"},
          {"MESSAGE", "Вывод компьютера из домена завершен успешно."}}},
        {Outcome::failed, 5, "korvana-salt-call x", 0,
         {{"KORVANA_JOIN_OUTCOME", "failed"}, {"PRIORITY", "3"}, {"KORVANA_JOIN_FAILED_STAGE", "5"},
          {"MESSAGE", "Вывод компьютера из домена не удался: ошибка на этапе 5: korvana-salt-call x"}}},
        {Outcome::failed, 0, "нет имени", 0,
         {{"KORVANA_JOIN_OUTCOME", "failed"}, {"PRIORITY", "3"}, {"KORVANA_JOIN_FAILED_STAGE", "<absent>"},
          {"MESSAGE", "Вывод компьютера из домена не удался: нет имени"}}},
        {Outcome::stopped, 3, "mkdir x", 15,
         {{"KORVANA_JOIN_OUTCOME", "stopped"}, {"PRIORITY", "3"}, {"KORVANA_JOIN_SIGNAL", "15"},
          {"KORVANA_JOIN_FAILED_STAGE", "<absent>"},
          {"MESSAGE", "Вывод компьютера из домена прерван сигналом SIGTERM на этапе 3."}}},
    };
    for (const Case& c : cases) {
        RecordingJournal sink;
        RunJournal record(sink, Action::remove, FrontEnd::console, RunSubject{std::nullopt, std::nullopt, "ws01"},
                          "", std::string("root"));
        record.ended(c.outcome, c.stage, c.detail, c.signal);
        // Each case lists only the fields that matter to it. Reading a field that an entry lacks
        // gives "<absent>", so the same comparison checks both values and absences.
        for (const auto& [name, value] : c.fields)
            EXPECT_EQ(sink.entries.at(0)[name], value) << name;
    }
}

TEST(RunJournal, KeepsTheMessageOnOneLineButTheFieldsExact)
{
    RecordingJournal sink;
    // The line end in the domain is the point of the test. The account and the host are empty
    // strings, and the expected message leaves both out instead of showing empty quotes.
    RunJournal record(sink, Action::join, FrontEnd::wizard, RunSubject{"a\nb", "", ""}, "",
                      std::string("root"));
    record.started();
    record.stage_ended(1, 1, "x\ny", 0, std::chrono::milliseconds(0), Verdict::passed);
    EXPECT_EQ(sink.entries[0]["KORVANA_JOIN_DOMAIN"], "a\nb");
    // The line end becomes the four characters \x0a, and the b after them is the domain's own last
    // letter. A raw line end would split the message when it is read line by line.
    EXPECT_EQ(sink.entries[0]["MESSAGE"], "Начат ввод компьютера в домен: домен «a\\x0ab», администратор root.");
    // The field must hold the command byte for byte, since a reader may want to compare it with
    // the stage that ran.
    EXPECT_EQ(sink.entries[1]["KORVANA_JOIN_COMMAND"], "x\ny");
    EXPECT_EQ(sink.entries[1]["MESSAGE"].find('\n'), std::string::npos);
}

} // namespace

namespace {

TEST(RunJournal, ACheckRunRecordsEachVerdictWithAPriorityByVerdict)
{
    RecordingJournal sink;
    RunJournal journal(sink, Action::check, FrontEnd::console, {"corp.example.test", "admin", "ws01"}, "",
                       std::string("alice"));
    // The calls must come in this order, since the columns below are compared by position: the
    // start, four checks with one verdict each, then the end.
    journal.started();
    journal.check_ended("dns-srv", "ok", "found", "");
    journal.check_ended("clock", "warning", "ahead by 120 s", "sync the clock");
    journal.check_ended("ports", "failed", "443 closed", "open 443");
    journal.check_ended("credentials", "skipped", "no account", "");
    // A check run has no stages, so the stage is 0 and the detail carries the name of the check
    // that failed.
    journal.ended(Outcome::failed, 0, "ports");

    ASSERT_EQ(sink.entries.size(), 6u);
    for (const auto& entry : sink.entries)
        EXPECT_EQ(entry["KORVANA_JOIN_ACTION"], "check");
    // The first and last entries are the run's own start and end. They belong to no check, so both
    // this column and the verdicts have "<absent>" at each end.
    EXPECT_EQ(sink.column("KORVANA_JOIN_CHECK"),
              (std::vector<std::string>{"<absent>", "dns-srv", "clock", "ports", "credentials", "<absent>"}));
    EXPECT_EQ(sink.column("KORVANA_JOIN_VERDICT"),
              (std::vector<std::string>{"<absent>", "ok", "warning", "failed", "skipped", "<absent>"}));
    // In order: start 6, ok 6, warning 4, failed 3, skipped 6, and 3 for the failed end. A skipped
    // check counts as information, not as a warning.
    EXPECT_EQ(sink.column("PRIORITY"), (std::vector<std::string>{"6", "6", "4", "3", "6", "3"}));
    EXPECT_EQ(sink.column("MESSAGE_ID")[1], CHECK_ENDED_ID);
    EXPECT_EQ(sink.entries[2]["KORVANA_JOIN_DETAIL"], "ahead by 120 s");
    EXPECT_EQ(sink.entries[2]["KORVANA_JOIN_ADVICE"], "sync the clock");
    // Empty advice leaves the field out rather than writing it empty.
    EXPECT_FALSE(sink.entries[1].has("KORVANA_JOIN_ADVICE"));  // nothing to do
    EXPECT_EQ(sink.entries[5]["KORVANA_JOIN_OUTCOME"], "failed");
}

} // namespace
