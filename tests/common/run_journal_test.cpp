// The journal record of a run: who asked, the run id, and what each kind of
// entry carries.
#include "common/run_journal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <regex>
#include <set>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "recording_journal.h"

namespace {

// regex_match has to cover the whole text, so a longer id, dashes or upper-case digits fail.
bool is_id128(const std::string& text)
{
    return std::regex_match(text, std::regex("[0-9a-f]{32}"));
}

// Reads the catalog line by line into a map from heading to id and compares it whole with the
// constants, so a kind missing on either side fails as well as a changed id.
TEST(MessageIds, AreTheCatalogsUnderTheirHeadings)
{
    // The catalog names each kind in a heading comment over its id lines.
    std::ifstream catalog(KORVANA_SOURCE_DIR "/data/korvana-join.catalog");
    ASSERT_TRUE(catalog) << "the catalog";
    std::map<std::string, std::string> ids;
    std::string line, heading;
    while (std::getline(catalog, line)) {
        // The first "# " line of a block becomes the heading, and later ones are passed over while
        // it is pending. The next "-- " line gives the 32 characters after its prefix as the id
        // and clears the heading, so a further "-- " line without a heading of its own is not
        // recorded. An empty line drops a heading that got no id.
        if (line.rfind("# ", 0) == 0 && heading.empty())
            heading = line.substr(2);
        else if (line.rfind("-- ", 0) == 0 && !heading.empty())
            ids[heading] = line.substr(3, 32), heading.clear();
        else if (line.empty())
            heading.clear();
    }
    EXPECT_EQ(ids, (std::map<std::string, std::string>{{"Run started", RUN_STARTED_ID},
                                                       {"Stage passed", STAGE_PASSED_ID},
                                                       {"Stage tolerated", STAGE_TOLERATED_ID},
                                                       {"Stage failed", STAGE_FAILED_ID},
                                                       {"Run ended", RUN_ENDED_ID},
                                                       {"Pre-flight check ended", CHECK_ENDED_ID}}));
}

// The set drops duplicates, so 20 ids that leave fewer than 20 elements mean that one was
// repeated.
TEST(NewRunId, IsThirtyTwoLowerCaseHexDigitsAndNewEachTime)
{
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
    // The empty text before the administrator is the id of the run this one follows. It is empty
    // for a run of its own, and the KORVANA_JOIN_RUN_OF field is then left out.
    RunJournal record(sink, Action::join, FrontEnd::wizard,
                      RunSubject{"corp.test", "admin", "ws01"}, "", std::string("alice"));
    record.started();
    record.stage_ended(1, 9, "systemctl stop x", 0, std::chrono::milliseconds(12), Verdict::passed);
    record.ended(RunEnd::success());

    ASSERT_EQ(sink.entries.size(), 3u);
    EXPECT_EQ(sink.column("MESSAGE_ID"),
              (std::vector<std::string>{RUN_STARTED_ID, STAGE_PASSED_ID, RUN_ENDED_ID}));
    // The common fields are checked on all three entries, not just the first, so each can be found
    // by run id alone. The full name is put together from host and domain: "ws01" and "corp.test"
    // give "ws01.corp.test".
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
        EXPECT_EQ(entry["KORVANA_JOIN_FQDN"], "ws01.corp.test");
        EXPECT_EQ(entry["SYSLOG_FACILITY"], "10");  // authpriv
        EXPECT_FALSE(entry.has("KORVANA_JOIN_RUN_OF"));
    }
    EXPECT_TRUE(is_id128(record.run_id()));
    EXPECT_EQ(sink.entries[0]["MESSAGE"],
              "Начат ввод компьютера в домен: домен «corp.test», компьютер «ws01», "
              "учетная запись «admin», администратор alice.");
}

// An empty RunSubject leaves the domain and account fields out altogether instead of writing them
// empty, while the host is filled in from the machine itself.
TEST(RunJournal, ARebootNamesTheRunItFollowsAndOnlyTheMachine)
{
    RecordingJournal sink;
    RunJournal record(sink, Action::reboot, FrontEnd::console, RunSubject{}, "0123456789abcdef0123456789abcdef",
                      std::string("root"));
    record.started();
    const auto& entry = sink.entries.at(0);
    EXPECT_EQ(entry["KORVANA_JOIN_ACTION"], "reboot");
    EXPECT_EQ(entry["KORVANA_JOIN_FRONT_END"], "console");
    EXPECT_EQ(entry["KORVANA_JOIN_RUN_OF"], "0123456789abcdef0123456789abcdef");
    for (const char* name : {"KORVANA_JOIN_DOMAIN", "KORVANA_JOIN_ACCOUNT"})
        EXPECT_FALSE(entry.has(name)) << name;
    // gethostname need not terminate a name it had to cut, so the last byte of the zeroed buffer
    // is held back from it.
    char name[256] = {};
    ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
    // The host field is the name up to its first dot: in "ws01.corp.test" find gives 4 and "ws01"
    // remains. Without a dot find gives npos, and substr keeps the whole name.
    EXPECT_EQ(entry["KORVANA_JOIN_HOST"], std::string(name).substr(0, std::string(name).find('.')));
    EXPECT_EQ(entry["MESSAGE"], "Начата перезагрузка компьютера: администратор root.");
}

TEST(RunJournal, AStageEntryGivesItsPlaceStatusDurationAndAPriorityByVerdict)
{
    // The verdict, not the status, sets the priority: status 1 is a warning (4) when tolerated and
    // an error (3) when failed. A negative status is a signal number with its sign turned, so -15
    // is told as SIGTERM in the message, while the status field keeps "-15".
    struct Case {
        int status;
        Verdict verdict;
        std::string priority;
        std::string message;
        const char* message_id;
    } cases[] = {
        {0, Verdict::passed, "6", "Этап 2 из 9 завершился с кодом 0: cmd 'a b'", STAGE_PASSED_ID},
        {1, Verdict::tolerated, "4",
         "Этап 2 из 9 завершился с кодом 1 (допускается: программа ввода в домен назвала сервер): "
         "cmd 'a b'", STAGE_TOLERATED_ID},
        {1, Verdict::failed, "3", "Этап 2 из 9 завершился с кодом 1: cmd 'a b'", STAGE_FAILED_ID},
        {-15, Verdict::failed, "3", "Этап 2 из 9 завершился по сигналу SIGTERM: cmd 'a b'", STAGE_FAILED_ID},
    };
    for (const Case& c : cases) {
        // A fresh sink for each case makes entry 0 the one just written.
        RecordingJournal sink;
        RunJournal record(sink, Action::join, FrontEnd::console, RunSubject{}, "", std::string("root"));
        // The duration is handed in by the caller and written in whole milliseconds, so it can be
        // compared exactly here.
        record.stage_ended(2, 9, "cmd 'a b'", c.status, std::chrono::milliseconds(1500), c.verdict);
        const auto& entry = sink.entries.at(0);
        EXPECT_EQ(entry["PRIORITY"], c.priority) << c.status;
        EXPECT_EQ(entry["MESSAGE_ID"], c.message_id) << c.status;
        EXPECT_EQ(entry["KORVANA_JOIN_STAGE"], "2");
        EXPECT_EQ(entry["KORVANA_JOIN_STAGES"], "9");
        EXPECT_EQ(entry["KORVANA_JOIN_COMMAND"], "cmd 'a b'");
        EXPECT_EQ(entry["KORVANA_JOIN_STATUS"], std::to_string(c.status));
        EXPECT_EQ(entry["KORVANA_JOIN_DURATION_MS"], "1500");
        EXPECT_EQ(entry["MESSAGE"], c.message);
    }
}

TEST(RunJournal, TheEndGivesTheOutcomeAndWhereItFailedOrStopped)
{
    // What `detail` means depends on the other members. For a failure at stage 5 it is the command
    // and goes into its own field; for a failure with stage 0 it is the reason, appears in the
    // message alone, and no failed stage or command is written. For a stopped run it tells whether
    // a stage was running: "mkdir x" gives "at stage 3", an empty text "after stage 3".
    struct Case {
        Outcome outcome;
        std::size_t stage;
        std::string detail;
        int signal;
        int status;
        std::map<std::string, std::string> fields;  // "<absent>" for a field that must not be there
    } cases[] = {
        {Outcome::success, 0, "", 0, 0,
         {{"KORVANA_JOIN_OUTCOME", "success"}, {"PRIORITY", "6"}, {"KORVANA_JOIN_FAILED_STAGE", "<absent>"},
          {"MESSAGE", "Вывод компьютера из домена завершен успешно."}}},
        {Outcome::failed, 5, "korvana-salt-call x", 0, 2,
         {{"KORVANA_JOIN_OUTCOME", "failed"}, {"PRIORITY", "3"}, {"KORVANA_JOIN_FAILED_STAGE", "5"},
          {"KORVANA_JOIN_FAILED_COMMAND", "korvana-salt-call x"}, {"KORVANA_JOIN_FAILED_STATUS", "2"},
          {"MESSAGE", "Вывод компьютера из домена не удался: ошибка на этапе 5: korvana-salt-call x"}}},
        {Outcome::failed, 0, "нет имени", 0, 0,
         {{"KORVANA_JOIN_OUTCOME", "failed"}, {"PRIORITY", "3"}, {"KORVANA_JOIN_FAILED_STAGE", "<absent>"},
          {"KORVANA_JOIN_FAILED_COMMAND", "<absent>"},
          {"MESSAGE", "Вывод компьютера из домена не удался: нет имени"}}},
        {Outcome::stopped, 3, "mkdir x", 15, 0,
         {{"KORVANA_JOIN_OUTCOME", "stopped"}, {"PRIORITY", "3"}, {"KORVANA_JOIN_SIGNAL", "15"},
          {"KORVANA_JOIN_STAGE", "3"}, {"KORVANA_JOIN_FAILED_COMMAND", "<absent>"},
          {"KORVANA_JOIN_FAILED_STAGE", "<absent>"},
          {"MESSAGE", "Вывод компьютера из домена прерван сигналом SIGTERM на этапе 3."}}},
        // The signal came after stage 3 had ended, while no stage ran.
        {Outcome::stopped, 3, "", 15, 0,
         {{"KORVANA_JOIN_OUTCOME", "stopped"}, {"KORVANA_JOIN_STAGE", "3"},
          {"MESSAGE", "Вывод компьютера из домена прерван сигналом SIGTERM после этапа 3."}}},
    };
    for (const Case& c : cases) {
        RecordingJournal sink;
        // A removal knows neither domain nor account here; nullopt stands for that.
        RunJournal record(sink, Action::remove, FrontEnd::console, RunSubject{std::nullopt, std::nullopt, "ws01"},
                          "", std::string("root"));
        RunEnd end;
        end.outcome = c.outcome;
        end.stage = c.stage;
        end.detail = c.detail;
        end.signal = c.signal;
        end.status = c.status;
        record.ended(end);
        // A recorded entry gives "<absent>" for a field it lacks, so fields that must be missing
        // are compared in the same way as the rest.
        for (const auto& [name, value] : c.fields)
            EXPECT_EQ(sink.entries.at(0)[name], value) << name;
        // The run's duration is measured by the record itself and differs each time, so only its
        // form is checked: digits, with no sign or fraction.
        EXPECT_TRUE(std::regex_match(sink.entries.at(0)["KORVANA_JOIN_DURATION_MS"], std::regex("[0-9]+")));
    }
}

// A line break in a value would split the message when shown, so there it is written as the four
// characters \x0a. The fields keep the raw byte, so that a search for the exact value finds it.
TEST(RunJournal, KeepsTheMessageOnOneLineButTheFieldsExact)
{
    RecordingJournal sink;
    // The empty account and host also show that the message drops such parts instead of printing
    // empty quotes.
    RunJournal record(sink, Action::join, FrontEnd::wizard, RunSubject{"a\nb", "", ""}, "",
                      std::string("root"));
    record.started();
    record.stage_ended(1, 1, "x\ny", 0, std::chrono::milliseconds(0), Verdict::passed);
    EXPECT_EQ(sink.entries[0]["KORVANA_JOIN_DOMAIN"], "a\nb");
    EXPECT_EQ(sink.entries[0]["MESSAGE"], "Начат ввод компьютера в домен: домен «a\\x0ab», администратор root.");
    EXPECT_EQ(sink.entries[1]["KORVANA_JOIN_COMMAND"], "x\ny");
    EXPECT_EQ(sink.entries[1]["MESSAGE"].find('\n'), std::string::npos);
}

TEST(RunJournal, TheHostFieldsMeanTheSameInAJoinARemovalAndACheck)
{
    // The host field is the short name and the FQDN field the full one, whichever form was given.
    // A join adds the domain to the host; a removal given "ws01.corp.test" cuts it at the first
    // dot for the one and keeps it whole for the other. An empty host is written as an empty
    // field, but no full name is made from it.
    struct Case {
        Action action;
        RunSubject subject;
        std::string host, fqdn;  // "<absent>" for a field that must not be there
    } cases[] = {
        {Action::join, {"corp.test", "admin", "ws01"}, "ws01", "ws01.corp.test"},
        {Action::remove, {std::nullopt, std::nullopt, "ws01.corp.test"}, "ws01", "ws01.corp.test"},
        {Action::remove, {std::nullopt, std::nullopt, "ws01"}, "ws01", "<absent>"},  // no domain known
        {Action::join, {"", "", ""}, "", "<absent>"},  // console values not given
        {Action::check, {"corp.test", "admin", "ws01"}, "ws01", "ws01.corp.test"},  // as its join would
    };
    for (const Case& c : cases) {
        RecordingJournal sink;
        RunJournal record(sink, c.action, FrontEnd::console, c.subject, "", std::string("root"));
        record.started();
        // Every case sets the host, if only to an empty text, so it may be dereferenced.
        EXPECT_EQ(sink.entries.at(0)["KORVANA_JOIN_HOST"], c.host) << *c.subject.host;
        EXPECT_EQ(sink.entries.at(0)["KORVANA_JOIN_FQDN"], c.fqdn) << *c.subject.host;
    }
}

TEST(RunJournal, AFailedOrToleratedStageKeepsWhatItWrote)
{
    RecordingJournal sink;
    RunJournal record(sink, Action::join, FrontEnd::console, RunSubject{}, "", std::string("root"));
    // The first text of StageReason is standard output and the second standard error. An empty one
    // writes no field, so each entry shows only the stream that had something to say.
    record.stage_ended(2, 9, "tool", 1, std::chrono::milliseconds(3), Verdict::failed,
                       StageReason{"", "kinit: Password incorrect"});
    record.stage_ended(2, 9, "tool", 1, std::chrono::milliseconds(3), Verdict::tolerated,
                       StageReason{"server = ipa", ""});
    EXPECT_FALSE(sink.entries[0].has("KORVANA_JOIN_STDOUT"));
    EXPECT_EQ(sink.entries[0]["KORVANA_JOIN_STDERR"], "kinit: Password incorrect");
    EXPECT_EQ(sink.entries[1]["KORVANA_JOIN_STDOUT"], "server = ipa");
    EXPECT_FALSE(sink.entries[1].has("KORVANA_JOIN_STDERR"));
}

// reason_tail drops newlines at the end, masks secrets and then keeps the end of the text. A line
// holding the secret is replaced as a whole, also when the secret stands there in its shell-quoted
// form.
TEST(ReasonTail, KeepsTheLastWholeLinesRedacted)
{
    const std::string line(100, 'x');
    std::string many;  // 50 lines of 101 bytes: more than REASON_KEPT
    for (int i = 0; i < 50; ++i)
        many += line + "\n";
    // For `many`, 40 whole lines are kept: 40 * 101 is 4040 bytes, less the last newline 4039. The
    // cut falls at a line start where there is one; a single line of 5000 bytes has none, so
    // exactly its last REASON_KEPT bytes remain.
    struct Case {
        std::string text;
        std::vector<std::string> secrets;
        std::string expected;
    } cases[] = {
        {"", {"s3cret"}, ""},
        {"bad password s3cret\nkept\n", {"s3cret"}, std::string(REDACTED_LINE) + "\nkept"},
        {"'s3'\\''cret' and\n\n", {"s3'cret"}, REDACTED_LINE},  // a shell splice
        {"no secret\n", {""}, "no secret"},          // an empty password masks nothing
        {"ab", {"a", "b"}, "****************"},
        {many, {}, many.substr(many.size() - 40 * 101, 40 * 101 - 1)},  // whole lines only
        {std::string(5000, 'y'), {}, std::string(REASON_KEPT, 'y')},     // one long line: its end
        {std::string(5000, 'z') + "s3cret", {"s3cret"}, REDACTED_LINE},  // redacted before the cut
    };
    // Failures are told by index, since some of the texts are thousands of bytes long.
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(reason_tail(cases[i].text, Redactor(cases[i].secrets)), cases[i].expected) << i;
    // A cut inside a line never splits a UTF-8 character.
    std::string cyrillic;
    // Two bytes a character and no newline: 6000 bytes that can only be cut inside the line.
    for (int i = 0; i < 3000; ++i)
        cyrillic += "\xd0\x96";  // Ж
    std::string tail = reason_tail(cyrillic, Redactor());
    // At most, not exactly, REASON_KEPT: a cut that lands on the second byte of a character has to
    // move on and keep less.
    EXPECT_LE(tail.size(), REASON_KEPT);
    // An even size and a whole first character together show that the cut fell between two
    // characters.
    EXPECT_EQ(tail.size() % 2, 0u);
    EXPECT_EQ(tail.substr(0, 2), "\xd0\x96");
}

} // namespace

namespace {

// Follows a check run from start to end: four verdicts between the opening and the closing entry,
// which makes six.
TEST(RunJournal, ACheckRunRecordsEachVerdictWithAPriorityByVerdict)
{
    RecordingJournal sink;
    RunJournal journal(sink, Action::check, FrontEnd::console, {"corp.example.test", "admin", "ws01"}, "",
                       std::string("alice"));
    journal.started();
    // An empty advice means that there is nothing to do, and the field is then left out.
    journal.check_ended("dns-srv", CheckVerdict::ok, "found", "");
    journal.check_ended("clock", CheckVerdict::warning, "ahead by 120 s", "sync the clock");
    journal.check_ended("ports", CheckVerdict::failed, "443 closed", "open 443");
    journal.check_ended("credentials", CheckVerdict::skipped, "no account", "");
    // The run's own outcome is passed in by the caller here, with no stage number, since a check
    // fails by name.
    journal.ended(RunEnd::failed_before("ports"));

    ASSERT_EQ(sink.entries.size(), 6u);
    for (const auto& entry : sink.entries)
        EXPECT_EQ(entry["KORVANA_JOIN_ACTION"], "check");
    // column gives one value for each entry, with "<absent>" where the field is missing, so index
    // 0 is the start, 1 to 4 are the checks and 5 is the end in all these lists.
    EXPECT_EQ(sink.column("KORVANA_JOIN_CHECK"),
              (std::vector<std::string>{"<absent>", "dns-srv", "clock", "ports", "credentials", "<absent>"}));
    EXPECT_EQ(sink.column("KORVANA_JOIN_VERDICT"),
              (std::vector<std::string>{"<absent>", "ok", "warning", "failed", "skipped", "<absent>"}));
    // A skipped check is as quiet as a passed one (6); a warning gets 4 and a failure 3, the same
    // scale as for stages.
    EXPECT_EQ(sink.column("PRIORITY"), (std::vector<std::string>{"6", "6", "4", "3", "6", "3"}));
    EXPECT_EQ(sink.column("MESSAGE_ID")[1], CHECK_ENDED_ID);
    EXPECT_EQ(sink.entries[2]["KORVANA_JOIN_DETAIL"], "ahead by 120 s");
    EXPECT_EQ(sink.entries[2]["KORVANA_JOIN_ADVICE"], "sync the clock");
    EXPECT_FALSE(sink.entries[1].has("KORVANA_JOIN_ADVICE"));  // nothing to do
    EXPECT_EQ(sink.entries[5]["KORVANA_JOIN_OUTCOME"], "failed");
}

} // namespace
