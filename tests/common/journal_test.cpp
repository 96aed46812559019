// The journal record of a run: who asked, the run id, and what each kind of
// entry carries.
#include "common/journal.h"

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

// regex_match() has to match the whole text, so 31 or 33 digits, upper-case letters or the dashes
// of a UUID all fail.
bool is_id128(const std::string& text)
{
    return std::regex_match(text, std::regex("[0-9a-f]{32}"));
}

// The ids are held in two places, the catalog and the constants, and this comparison keeps them
// equal. The whole maps are compared, so a kind that is only in the catalog fails the test as well
// as one that is missing there.
TEST(MessageIds, AreTheCatalogsUnderTheirHeadings)
{
    // The catalog names each kind in a heading comment over its id lines.
    std::ifstream catalog(KORVANA_SOURCE_DIR "/data/korvana-join.catalog");
    ASSERT_TRUE(catalog) << "the catalog";
    std::map<std::string, std::string> ids;
    std::string line, heading;
    // Only the first "# " line of a block becomes the heading, since later ones find it already
    // set. The "-- " line takes the 32 characters after its marker as the id and then clears the
    // heading, so a further "-- " line without a new heading is passed over. An empty line also
    // clears it, so a comment with no id below it does not name the next block's id.
    while (std::getline(catalog, line)) {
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

// The sources are tried in order and the first one that is set wins. A uid is turned into its
// name, or kept as a number when no user has it.
TEST(AdminName, PrefersSudoThenPkexecThenTheLoginThenTheRealUser)
{
    // Each row gives the lower-ranked sources a different answer from the expected one where the
    // order matters. In the first, "alice" must win over three zeros that would give "root"; in
    // the third, PKEXEC_UID "0" must win over uid 1; in the sixth, login uid 0 must win over real
    // uid 1. An empty pkexec_uid counts as not set, just as an empty sudo_user does. The uids from
    // 4000000 up are taken to have no name on the test machine.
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
    for (const Case& c : cases) {
        EXPECT_EQ(admin_name(c.sudo_user, c.pkexec_uid, c.login_uid, c.real_uid), c.expected)
            << (c.sudo_user ? c.sudo_user : "-") << " " << (c.pkexec_uid ? c.pkexec_uid : "-");
    }
}

TEST(NewRunId, IsThirtyTwoLowerCaseHexDigitsAndNewEachTime)
{
    // A set keeps equal ids once, so 20 elements at the end mean that no two calls gave the same
    // id.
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
    // The empty string is the id of the run this one follows. It leaves KORVANA_JOIN_RUN_OF out of
    // the entries altogether, rather than writing it empty. The last argument sets the
    // administrator, so the expected text does not depend on who runs the test.
    RunJournal record(sink, Action::join, FrontEnd::wizard,
                      RunSubject{"corp.test", "admin", "ws01"}, "", std::string("alice"));
    record.started();
    record.stage_ended(1, 9, "systemctl stop x", 0, std::chrono::milliseconds(12), Verdict::passed);
    record.ended(Outcome::success);

    // The entries are indexed below, so a wrong count must end the test here.
    ASSERT_EQ(sink.entries.size(), 3u);
    EXPECT_EQ(sink.column("MESSAGE_ID"),
              (std::vector<std::string>{RUN_STARTED_ID, STAGE_PASSED_ID, RUN_ENDED_ID}));
    // The common fields are checked on the start, the stage and the end alike, so a new kind of
    // entry needs them too. The full name is put together from the subject: "ws01" and "corp.test"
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

TEST(RunJournal, ARebootNamesTheRunItFollowsAndOnlyTheMachine)
{
    RecordingJournal sink;
    // An empty RunSubject leaves domain, account and host unset. The first two are then absent
    // from the entry, while the host is taken from the system.
    RunJournal record(sink, Action::reboot, FrontEnd::console, RunSubject{}, "0123456789abcdef0123456789abcdef",
                      std::string("root"));
    record.started();
    const auto& entry = sink.entries.at(0);
    EXPECT_EQ(entry["KORVANA_JOIN_ACTION"], "reboot");
    EXPECT_EQ(entry["KORVANA_JOIN_FRONT_END"], "console");
    EXPECT_EQ(entry["KORVANA_JOIN_RUN_OF"], "0123456789abcdef0123456789abcdef");
    for (const char* name : {"KORVANA_JOIN_DOMAIN", "KORVANA_JOIN_ACCOUNT"})
        EXPECT_FALSE(entry.has(name)) << name;
    // The array starts zeroed and gethostname() is given one byte less than its size, so the name
    // ends in a zero byte even at full length.
    char name[256] = {};
    ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
    // The expected host is the system's name up to its first dot. Without a dot find() returns
    // npos, and substr() then keeps the whole name.
    EXPECT_EQ(entry["KORVANA_JOIN_HOST"], std::string(name).substr(0, std::string(name).find('.')));
    EXPECT_EQ(entry["MESSAGE"], "Начата перезагрузка компьютера: администратор root.");
}

// A stage's status is its exit code, or the negated signal number when a signal ended it: -15 is
// told as SIGTERM in the message, while KORVANA_JOIN_STATUS keeps "-15". The verdict, not the
// status, sets the priority and the message id: status 1 gives priority 4 when tolerated and 3
// when failed, which are warning and error in syslog terms.
TEST(RunJournal, AStageEntryGivesItsPlaceStatusDurationAndAPriorityByVerdict)
{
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
        // Each case has a sink and a record of its own, so entry 0 is the one this case wrote.
        RecordingJournal sink;
        RunJournal record(sink, Action::join, FrontEnd::console, RunSubject{}, "", std::string("root"));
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

// ended() reads its detail by the outcome and the stage. After a failure at stage 5 it is the
// command that failed and goes to KORVANA_JOIN_FAILED_COMMAND. After a failure with stage 0 no
// stage is to blame, so it is a reason that stands only in the message. For a stopped run it tells
// whether a stage was running: "mkdir x" gives "на этапе 3", an empty detail "после этапа 3".
TEST(RunJournal, TheEndGivesTheOutcomeAndWhereItFailedOrStopped)
{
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
    // Each row lists only the fields that matter to it. Reading a field the entry lacks gives
    // "<absent>", so a single comparison checks both values and absences. The duration depends on
    // the clock, so it is only required to be digits.
    for (const Case& c : cases) {
        RecordingJournal sink;
        RunJournal record(sink, Action::remove, FrontEnd::console, RunSubject{std::nullopt, std::nullopt, "ws01"},
                          "", std::string("root"));
        record.ended(c.outcome, c.stage, c.detail, c.signal, c.status);
        for (const auto& [name, value] : c.fields)
            EXPECT_EQ(sink.entries.at(0)[name], value) << name;
        EXPECT_TRUE(std::regex_match(sink.entries.at(0)["KORVANA_JOIN_DURATION_MS"], std::regex("[0-9]+")));
    }
}

// The fields must give back the exact value, so the domain keeps its line end. The message is for
// reading and shows that byte as the four characters \x0a. The empty account and host are left out
// of the started message instead of being shown as empty quotes.
TEST(RunJournal, KeepsTheMessageOnOneLineButTheFieldsExact)
{
    RecordingJournal sink;
    RunJournal record(sink, Action::join, FrontEnd::wizard, RunSubject{"a\nb", "", ""}, "",
                      std::string("root"));
    record.started();
    record.stage_ended(1, 1, "x\ny", 0, std::chrono::milliseconds(0), Verdict::passed);
    EXPECT_EQ(sink.entries[0]["KORVANA_JOIN_DOMAIN"], "a\nb");
    EXPECT_EQ(sink.entries[0]["MESSAGE"], "Начат ввод компьютера в домен: домен «a\\x0ab», администратор root.");
    EXPECT_EQ(sink.entries[1]["KORVANA_JOIN_COMMAND"], "x\ny");
    EXPECT_EQ(sink.entries[1]["MESSAGE"].find('\n'), std::string::npos);
}

// KORVANA_JOIN_HOST is the short name and KORVANA_JOIN_FQDN the full one, whichever form the
// subject came in. A join or a check joins host and domain: "ws01" and "corp.test" make
// "ws01.corp.test". A removal has no domain, so "ws01.corp.test" is cut at its first dot for the
// short name and kept whole as the full one.
TEST(RunJournal, TheHostFieldsMeanTheSameInAJoinARemovalAndACheck)
{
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
        // Each row sets the host, even if to an empty string, because it is dereferenced for the
        // failure message. An empty host is still written as an empty field, while the full name
        // is absent.
        EXPECT_EQ(sink.entries.at(0)["KORVANA_JOIN_HOST"], c.host) << *c.subject.host;
        EXPECT_EQ(sink.entries.at(0)["KORVANA_JOIN_FQDN"], c.fqdn) << *c.subject.host;
    }
}

TEST(RunJournal, AFailedOrToleratedStageKeepsWhatItWrote)
{
    RecordingJournal sink;
    RunJournal record(sink, Action::join, FrontEnd::console, RunSubject{}, "", std::string("root"));
    // StageReason holds the standard output first and the error output second. Each gets a field
    // of its own, and an empty one gets none.
    record.stage_ended(2, 9, "tool", 1, std::chrono::milliseconds(3), Verdict::failed,
                       StageReason{"", "kinit: Password incorrect"});
    record.stage_ended(2, 9, "tool", 1, std::chrono::milliseconds(3), Verdict::tolerated,
                       StageReason{"server = ipa", ""});
    EXPECT_FALSE(sink.entries[0].has("KORVANA_JOIN_STDOUT"));
    EXPECT_EQ(sink.entries[0]["KORVANA_JOIN_STDERR"], "kinit: Password incorrect");
    EXPECT_EQ(sink.entries[1]["KORVANA_JOIN_STDOUT"], "server = ipa");
    EXPECT_FALSE(sink.entries[1].has("KORVANA_JOIN_STDERR"));
}

// reason_tail() replaces each line that holds a secret with REDACTED_LINE, drops line ends at the
// end of the text, and keeps at most REASON_KEPT bytes from its end.
TEST(ReasonTail, KeepsTheLastWholeLinesRedacted)
{
    const std::string line(100, 'x');
    std::string many;  // 50 lines of 101 bytes: more than REASON_KEPT
    for (int i = 0; i < 50; ++i)
        many += line + "\n";
    // The shell splice is the secret s3'cret as it looks inside single quotes, 's3'\''cret', and
    // must be found in that form too. Two secrets in the one line "ab" still give a single mask.
    // The 50 lines make 5050 bytes, of which the last 40 are expected: 40 * 101 is 4040, less the
    // final line end 4039. A 41st line would need 4140 bytes, more than is kept.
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
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(reason_tail(cases[i].text, Redactor(cases[i].secrets)), cases[i].expected) << i;
    // A cut inside a line never splits a UTF-8 character.
    std::string cyrillic;
    // 3000 characters of 2 bytes make 6000 bytes, so the text has to be cut. An even length that
    // starts with the lead byte \xd0 shows that the cut fell between two characters, even if that
    // keeps a byte less than REASON_KEPT allows.
    for (int i = 0; i < 3000; ++i)
        cyrillic += "\xd0\x96";  // Ж
    std::string tail = reason_tail(cyrillic, Redactor());
    EXPECT_LE(tail.size(), REASON_KEPT);
    EXPECT_EQ(tail.size() % 2, 0u);
    EXPECT_EQ(tail.substr(0, 2), "\xd0\x96");
}

// Control characters and bytes that are not valid UTF-8 are each written as \x and two lower-case
// hex digits; other characters pass unchanged. An invalid sequence is escaped byte by byte, so the
// three bytes of a surrogate give three escapes.
TEST(MessageText, IsValidUtf8OnOneLine)
{
    // Some literals are split because a hex escape takes in every hex digit after it: without the
    // break, the "b" of "byte" would be read as part of \xff, and the "2" of "2J" as part of \x9b.
    struct Case {
        std::string text, expected;
    } cases[] = {
        {"ws01 Пароль", "ws01 Пароль"},
        {"a\nb\tc\x7f", "a\\x0ab\\x09c\\x7f"},
        {"bad\xff" "byte", "bad\\xff" "byte"},
        {"cut \xd0", "cut \\xd0"},                   // a sequence cut short
        {"\xc0\xaf", "\\xc0\\xaf"},                 // an overlong "/"
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},        // a surrogate
        {"\xc2\x9b" "2J", "\\xc2\\x9b" "2J"},          // CSI, a C1 control
        {"\xc2\xa0\xc2\xab", "\xc2\xa0\xc2\xab"},     // no-break space and «: kept
    };
    for (const Case& c : cases)
        EXPECT_EQ(message_text(c.text), c.expected) << c.text;
}

// The length stands before the value, so a reader can tell a line end inside "x\ny" from the one
// that closes the field. Text without "=" is no field and is skipped.
TEST(NativeEntry, WritesPlainFieldsAsTextAndMultiLineOnesWithTheirLength)
{
    EXPECT_EQ(native_entry({"A=1", "B=x\ny", "not a field"}),
              std::string("A=1\nB\n\x03\0\0\0\0\0\0\0x\ny\n", 18));
}

// A journal socket of the test's own: bound, and read only when asked.
class TestSocket {
public:
    TestSocket()
    {
        char folder[] = "/tmp/korvana-journal-XXXXXX";
        dir_ = mkdtemp(folder);
        path_ = dir_ + "/socket";
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        // The path is 34 characters long, well within the 108 bytes of sun_path on Linux. A longer
        // folder name has to stay below that, since strcpy() does not check.
        std::strcpy(address.sun_path, path_.c_str());
        // bind() creates the socket file at path_, and from then on datagrams queue up in the
        // kernel until receive() takes them.
        bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    ~TestSocket()
    {
        close(fd_);
        unlink(path_.c_str());
        rmdir(dir_.c_str());
    }
    const std::string& path() const { return path_; }

    // The next entry's bytes: a datagram, or the memory file it carries.
    std::string receive()
    {
        std::vector<char> data(1 << 16);
        // Asking for the size first lets the buffer fit the datagram, so recvmsg() does not cut
        // one longer than 64 KiB. The peek takes nothing from the queue.
        ssize_t size = recv(fd_, data.data(), 0, MSG_DONTWAIT | MSG_PEEK | MSG_TRUNC);
        if (size > 0)
            data.resize(static_cast<std::size_t>(size));
        // The control buffer has room for one descriptor and is aligned for the cmsghdr that
        // CMSG_FIRSTHDR() reads from it.
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
        iovec part = {data.data(), data.size()};
        msghdr message = {};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        ssize_t n = recvmsg(fd_, &message, MSG_DONTWAIT);
        // The socket is read without waiting, so an empty queue gives this marker instead of a
        // test that hangs.
        if (n < 0)
            return "<nothing>";
        cmsghdr* rights = CMSG_FIRSTHDR(&message);
        // Without control data the entry is the datagram itself; with it, the entry is the content
        // of the file whose descriptor came along.
        if (!rights)
            return std::string(data.data(), static_cast<std::size_t>(n));
        int memfd;
        std::memcpy(&memfd, CMSG_DATA(rights), sizeof memfd);
        struct stat st;
        fstat(memfd, &st);
        std::string contents(static_cast<std::size_t>(st.st_size), '\0');
        EXPECT_EQ(pread(memfd, contents.data(), contents.size(), 0), st.st_size);
        close(memfd);
        return contents;
    }

private:
    std::string dir_, path_;
    int fd_ = -1;
};

TEST(NativeJournal, DeliversEntriesAndALargeOneWhole)
{
    TestSocket journal;
    NativeJournal sink(journal.path());
    sink.send({"MESSAGE=hello", "FIELD=two\nlines"});
    const std::string big(17 << 20, 'b');  // larger than a datagram may be (twice net.core.wmem_max)
    sink.send({"MESSAGE=big", "BIG=" + big});
    EXPECT_EQ(journal.receive(), native_entry({"MESSAGE=hello", "FIELD=two\nlines"}));
    const std::string received = journal.receive();
    EXPECT_EQ(received.size(), native_entry({"MESSAGE=big", "BIG=" + big}).size());
    // The entries are compared inside EXPECT_TRUE, so a mismatch does not print two strings of 17
    // MiB; the sizes on the line above give the first hint.
    EXPECT_TRUE(received == native_entry({"MESSAGE=big", "BIG=" + big}));
    EXPECT_EQ(sink.dropped(), 0u);
}

TEST(NativeJournal, WaitsAtMostOnceAndBrieflyForAJournalThatStoppedReading)
{
    TestSocket journal;
    NativeJournal sink(journal.path());
    // Fill the socket's queue, as a journal that stopped reading leaves it.
    int filler = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, journal.path().c_str());
    while (sendto(filler, "X=1\n", 4, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&address), sizeof address) > 0) {
    }
    // Closing the sender does not empty the queue: what it sent waits in the journal's socket,
    // which nobody reads in this test.
    close(filler);

    testing::internal::CaptureStderr();
    const auto began = std::chrono::steady_clock::now();
    for (int i = 0; i < 20; ++i)
        sink.send({"MESSAGE=entry " + std::to_string(i)});
    // The time is taken over all 20 sends. Waiting even 20 ms for each would come to 400 ms and
    // fail, so after the first stall the later entries must be dropped almost at once.
    const auto took = std::chrono::steady_clock::now() - began;
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(sink.dropped(), 20u);
    EXPECT_LT(took, std::chrono::milliseconds(250));
    EXPECT_EQ(said,
              "korvana-join: системный журнал не принимает записи; запись об этом запуске будет "
              "неполной, работа продолжается.\n");
}

TEST(NativeJournal, DropsEntriesSilentlyWhereNoJournalRuns)
{
    // Here connecting can only fail, which is a machine without a journal and not a stall. The
    // entry is lost without a message, and dropped() stays 0.
    NativeJournal sink("/nonexistent/korvana-journal/socket");
    testing::internal::CaptureStderr();
    sink.send({"MESSAGE=lost"});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(sink.dropped(), 0u);
}

} // namespace

namespace {

// A check's verdict sets its priority: "ok" and "skipped" give 6, "warning" 4 and "failed" 3. The
// started and ended entries stand at both ends of the record without check fields, which is why
// the columns begin and end with "<absent>".
TEST(RunJournal, ACheckRunRecordsEachVerdictWithAPriorityByVerdict)
{
    RecordingJournal sink;
    RunJournal journal(sink, Action::check, FrontEnd::console, {"corp.example.test", "admin", "ws01"}, "",
                       std::string("alice"));
    journal.started();
    journal.check_ended("dns-srv", "ok", "found", "");
    journal.check_ended("clock", "warning", "ahead by 120 s", "sync the clock");
    journal.check_ended("ports", "failed", "443 closed", "open 443");
    journal.check_ended("credentials", "skipped", "no account", "");
    // Stage 0 with a detail is the form for a failure outside the stages; here the detail names
    // the check that failed.
    journal.ended(Outcome::failed, 0, "ports");

    ASSERT_EQ(sink.entries.size(), 6u);
    for (const auto& entry : sink.entries)
        EXPECT_EQ(entry["KORVANA_JOIN_ACTION"], "check");
    EXPECT_EQ(sink.column("KORVANA_JOIN_CHECK"),
              (std::vector<std::string>{"<absent>", "dns-srv", "clock", "ports", "credentials", "<absent>"}));
    EXPECT_EQ(sink.column("KORVANA_JOIN_VERDICT"),
              (std::vector<std::string>{"<absent>", "ok", "warning", "failed", "skipped", "<absent>"}));
    EXPECT_EQ(sink.column("PRIORITY"), (std::vector<std::string>{"6", "6", "4", "3", "6", "3"}));
    EXPECT_EQ(sink.column("MESSAGE_ID")[1], CHECK_ENDED_ID);
    EXPECT_EQ(sink.entries[2]["KORVANA_JOIN_DETAIL"], "ahead by 120 s");
    EXPECT_EQ(sink.entries[2]["KORVANA_JOIN_ADVICE"], "sync the clock");
    EXPECT_FALSE(sink.entries[1].has("KORVANA_JOIN_ADVICE"));  // nothing to do
    EXPECT_EQ(sink.entries[5]["KORVANA_JOIN_OUTCOME"], "failed");
}

} // namespace
