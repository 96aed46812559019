// The checks of this machine alone: its host name, its enrolment, the
// platform's programs and the machine lock, against files laid out in a
// scratch folder.
#include "preflight/local_checks.h"
#include "scratch_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "domain_install/scripts.h"

namespace {

namespace fs = std::filesystem;

const char DOMAIN[] = "corp.example.test";

// Stands for a file that was read, so the checks get their contents without touching the disk. An
// empty text is still a file that was read, unlike a default FileText, which plays the absent file
// in the tests below.
FileText conf(const std::string& text)
{
    FileText file;
    file.state = FileText::read;
    file.text = text;
    return file;
}

// The limit of 64 is on host, dot and domain together, and DOMAIN has 17 characters: a host of 47
// gives 47 + 1 + 17 = 65, one too many, though 47 is within the 63 that DNS allows a label.
// Capitals alone give a warning, but LocalHost fails, so the reserved name has to be compared
// without regard to case.
TEST(CheckHostName, JudgesTheFullNameAsThePlatformWould)
{
    struct Case {
        std::string host;
        CheckVerdict verdict;
    } cases[] = {
        {"ws01", CheckVerdict::ok},
        {"ws-01", CheckVerdict::ok},
        {"a", CheckVerdict::ok},
        {"WS01", CheckVerdict::warning},          // lowered by the platform
        {"ws_01", CheckVerdict::failed},
        {"-ws01", CheckVerdict::failed},
        {"ws01-", CheckVerdict::failed},
        {"ws 01", CheckVerdict::failed},
        {"ws01;reboot", CheckVerdict::failed},
        {"рабочая", CheckVerdict::failed},        // not ASCII
        {"", CheckVerdict::failed},
        {"ws..01", CheckVerdict::failed},
        {"localhost", CheckVerdict::failed},
        {"LocalHost", CheckVerdict::failed},
        {"ws01.corp.example.test", CheckVerdict::failed},  // the domain twice
        {std::string(63, 'a'), CheckVerdict::failed},       // 81 > 64 in all
        {std::string(46, 'a'), CheckVerdict::ok},           // 46 + 1 + 17 = 64
        {std::string(47, 'a'), CheckVerdict::failed},
    };
    for (const Case& c : cases) {
        CheckResult result = check_host_name(c.host, DOMAIN, conf(""));
        EXPECT_EQ(result.id, "host-name");
        EXPECT_EQ(result.verdict, c.verdict) << "host «" << c.host << "»: " << result.detail;
        EXPECT_EQ(result.advice.empty(), c.verdict == CheckVerdict::ok) << c.host;
    }
}

// The warning needs a loopback address and a whole name on the same line: ws01, or ws01 with the
// domain, in either case and also as a later name on the line. Text after # does not count. The
// names ws010 and ws01.corp equal neither form, so their line stays ok.
TEST(CheckHostName, WarnsWhenEtcHostsGivesTheNameALoopbackAddress)
{
    struct Case {
        std::string hosts;
        CheckVerdict verdict;
    } cases[] = {
        {"127.0.0.1 localhost\n::1 localhost\n", CheckVerdict::ok},
        {"127.0.1.1 ws01.corp.example.test ws01\n", CheckVerdict::warning},
        {"127.0.1.1\tWS01\n", CheckVerdict::warning},
        {"::1 localhost ws01.corp.example.test\n", CheckVerdict::warning},
        {"192.0.2.7 ws01.corp.example.test ws01\n", CheckVerdict::ok},
        {"# 127.0.1.1 ws01\n", CheckVerdict::ok},
        {"127.0.0.1 localhost # ws01\n", CheckVerdict::ok},
        {"127.0.1.1 ws010 ws01.corp\n", CheckVerdict::ok},
    };
    for (const Case& c : cases)
        EXPECT_EQ(check_host_name("ws01", DOMAIN, conf(c.hosts)).verdict, c.verdict) << c.hosts;
    EXPECT_EQ(check_host_name("ws01", DOMAIN, FileText()).verdict, CheckVerdict::ok);  // no /etc/hosts
}

TEST(CheckHostName, WarnsWhenEtcHostsCannotBeReadAndSaysWhy)
{
    FileText fifo;
    fifo.state = FileText::unreadable;
    fifo.reason = "не обычный файл (именованный канал)";
    CheckResult result = check_host_name("ws01", DOMAIN, fifo);
    EXPECT_EQ(result.verdict, CheckVerdict::warning);
    EXPECT_EQ(result.detail, "/etc/hosts не прочитать: не обычный файл (именованный канал)");
    EXPECT_FALSE(result.advice.empty());
}

// A file for the same domain and host gives a warning, one for another domain or host a failure. A
// file that cannot settle the question, being unreadable, empty, without a host or without a
// domain in [global], gives a warning too. So the foreign domain under [other] does not fail.
// Case, indents and CR line ends make no difference.
TEST(CheckEnrolment, TellsANewMachineFromOneInThisOrAnotherDomain)
{
    FileText unreadable;
    unreadable.state = FileText::unreadable;
    unreadable.reason = "Permission denied";
    struct Case {
        FileText file;
        CheckVerdict verdict;
    } cases[] = {
        {FileText(), CheckVerdict::ok},
        {unreadable, CheckVerdict::warning},
        {conf("[global]\ndomain = corp.example.test\nhost = ws01.corp.example.test\n"), CheckVerdict::warning},
        {conf("[global]\r\n  Domain=CORP.example.test\r\nhost = WS01.corp.example.test\r\n"), CheckVerdict::warning},
        {conf("[global]\ndomain = corp.example.test\n"), CheckVerdict::warning},
        {conf("[global]\ndomain = other.test\nhost = ws01.other.test\n"), CheckVerdict::failed},
        {conf("[global]\ndomain = corp.example.test\nhost = ws99.corp.example.test\n"), CheckVerdict::failed},
        {conf("[other]\ndomain = other.test\n"), CheckVerdict::warning},  // no domain where it counts
        {conf(""), CheckVerdict::warning},
    };
    for (const Case& c : cases) {
        CheckResult result = check_enrolment(DOMAIN, "ws01", c.file);
        EXPECT_EQ(result.id, "enrolment");
        EXPECT_EQ(result.verdict, c.verdict) << c.file.text << ": " << result.detail;
    }
}

// The full name is host, dot and domain, and both the domain and that full name must match the
// enrolment. The last case shows why empty names need a rule of their own: host ws01 and an empty
// domain join to "ws01.", which equals the enrolment's host, and still the answer is false.
TEST(EnrolledAs, ComparesTheNamesInAsciiAsDnsAndKerberosDo)
{
    struct Case {
        Enrolment enrolment;
        std::string domain, host;
        bool matches;
    } cases[] = {
        {{"corp.example.test", "", "ws01.corp.example.test", ""}, "corp.example.test", "ws01", true},
        {{"CORP.Example.test", "", "WS01.corp.EXAMPLE.test", ""}, "corp.example.TEST", "Ws01", true},
        {{"corp.example.test", "", "ws02.corp.example.test", ""}, "corp.example.test", "ws01", false},
        {{"other.test", "", "ws01.other.test", ""}, "corp.example.test", "ws01", false},
        {{"corp.example.test", "", "ws01.other.test", ""}, "corp.example.test", "ws01", false},
        // Letters outside ASCII stay as they are: these are two domains to
        // DNS and Kerberos, whatever a Unicode case rule would say.
        {{"ДОМЕН.test", "", "ws01.ДОМЕН.test", ""}, "домен.test", "ws01", false},
        {{"домен.test", "", "ws01.домен.test", ""}, "домен.test", "WS01", true},
        {{"corp.example.test", "", "", ""}, "corp.example.test", "ws01", false},  // a remnant names no host
        {{"", "", "ws01.", ""}, "", "ws01", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(enrolled_as(c.enrolment, c.domain, c.host), c.matches)
            << c.enrolment.domain << " " << c.enrolment.host << " / " << c.domain << " " << c.host;
}

// The absent file that check_enrolment accepts is a failure here, so the two judgements cannot
// stand in for each other. For ok the file must give both a domain and a host.
TEST(JudgeEnrolment, FailsWhenAbsentAndWarnsOfARemnantOrAnUnreadableFile)
{
    Enrolment e;
    EXPECT_EQ(judge_enrolment({FileText::absent, "", ""}, e).verdict, CheckVerdict::failed);
    EXPECT_EQ(judge_enrolment({FileText::unreadable, "", "Permission denied"}, e).verdict, CheckVerdict::warning);
    EXPECT_EQ(judge_enrolment({FileText::read, "[global]\ndomain = corp.test\n", ""}, e).verdict,
              CheckVerdict::warning);  // no host
    CheckResult ok = judge_enrolment({FileText::read, "[global]\ndomain = corp.test\nhost = ws01.corp.test\n", ""}, e);
    EXPECT_EQ(ok.verdict, CheckVerdict::ok);
    EXPECT_NE(ok.detail.find("ws01.corp.test"), std::string::npos) << ok.detail;
}

TEST(JudgeLock, NamesTheHolderAndSinceWhen)
{
    // An empty optional means that nobody holds the lock. A held lock is a warning, not a failure,
    // and its detail carries the five fields as they came, the time included.
    EXPECT_EQ(judge_lock(std::nullopt).verdict, CheckVerdict::ok);
    LockHolder holder{"4242", "wizard", "alice", "2026-12-16T14:37:37+03:00", "0f3c"};
    CheckResult held = judge_lock(holder);
    EXPECT_EQ(held.verdict, CheckVerdict::warning);
    for (const char* part : {"4242", "wizard", "alice", "2026-12-16T14:37:37+03:00", "0f3c"})
        EXPECT_NE(held.detail.find(part), std::string::npos) << part;
}

// A scratch root with the platform laid out as on a client.
class Platform : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The paths below are root_ plus an absolute path, so with an empty root_ the fixture
        // would write to the machine's real /usr/bin/ipa and /usr/bin/python3. The assertion
        // returns from SetUp before the first write.
        ASSERT_FALSE(root_.empty());
        file("/usr/bin/velto-freeipa-client", 0755);
        file("/usr/bin/ipa", 0755);
        file("/usr/local/bin/korvana-salt-call", 0755);
        file("/usr/bin/python3", 0755);
        file("/opt/qorsk/korvana/client/bin/korvana-service-discovery.py", 0644);
        // The units are spread over /lib, /usr/lib and /etc. The cases further down show that this
        // unit and the next are both needed, so a lookup limited to one of these folders would
        // miss one of them.
        file("/lib/systemd/system/korvana-client-service-discovery.service", 0644);
        file("/usr/lib/systemd/system/korvana-client-rdm.service", 0644);
        file("/etc/systemd/system/zabbix-agent.service", 0644);
    }

    void file(const std::string& path, mode_t mode)
    {
        fs::create_directories(fs::path(root_ + path).parent_path());
        std::ofstream(root_ + path) << "#!/bin/sh\n";
        // A stream creates a file without execute bits, so the mode has to be set afterwards.
        chmod((root_ + path).c_str(), mode);
    }
public:
    // Public because the case lambdas below reach the fixture through a Platform&, and a derived
    // test class may not use a protected member through a reference to its base.
    std::string at(const std::string& path) const { return root_ + path; }

protected:
    ScratchFolder scratch_{"platform"};
    const std::string root_ = scratch_.path();
};

TEST_F(Platform, IsOkWhenEveryProgramScriptAndUnitIsInPlace)
{
    CheckResult result = check_platform("/usr/local/bin:/usr/bin:/bin", root_);
    EXPECT_EQ(result.id, "platform");
    EXPECT_EQ(result.verdict, CheckVerdict::ok) << result.detail;
}

TEST_F(Platform, NamesEachMissingPieceAsTheShellWouldMissIt)
{
    const std::string path = "/usr/local/bin:/usr/bin";
    struct Case {
        const char* what;
        std::function<void(Platform&)> change;
        std::string path;
        std::string named;  // in the detail
    } cases[] = {
        {"join tool gone", [](Platform& p) { fs::remove(p.at(JOIN_TOOL)); }, path, JOIN_TOOL},
        {"join tool not executable", [](Platform& p) { chmod(p.at(JOIN_TOOL).c_str(), 0644); }, path, JOIN_TOOL},
        {"ipa outside PATH", [](Platform&) {}, "/usr/local/bin:/bin", "ipa"},
        {"a folder named ipa",
         [](Platform& p) {
             fs::remove(p.at("/usr/bin/ipa"));
             // A folder usually carries execute bits, so a test of permission alone would take it
             // for the program; a shell would not run it.
             fs::create_directory(p.at("/usr/bin/ipa"));
         },
         path, "ipa"},
        {"salt wrapper gone", [](Platform& p) { fs::remove(p.at("/usr/local/bin/korvana-salt-call")); }, path,
         "korvana-salt-call"},
        {"empty PATH", [](Platform&) {}, "", "korvana-salt-call"},
        {"python3 gone", [](Platform& p) { fs::remove(p.at("/usr/bin/python3")); }, path, "/usr/bin/python3"},
        {"script gone",
         [](Platform& p) { fs::remove(p.at("/opt/qorsk/korvana/client/bin/korvana-service-discovery.py")); },
         path, "korvana-service-discovery.py"},
        {"unit gone", [](Platform& p) { fs::remove(p.at("/usr/lib/systemd/system/korvana-client-rdm.service")); },
         path, "korvana-client-rdm.service"},
        {"unit masked",
         [](Platform& p) {
             // The unit's own file under /lib is left in place. A link to /dev/null in /etc is how
             // systemd masks a unit, and /etc comes before /lib, so the file further down must not
             // count as found.
             fs::create_symlink("/dev/null",
                                p.at("/etc/systemd/system/korvana-client-service-discovery.service"));
         },
         path, "korvana-client-service-discovery.service"},
    };
    for (const Case& c : cases) {
        TearDown();  // a fresh layout for each case
        SetUp();
        c.change(*this);
        CheckResult result = check_platform(c.path, root_);
        EXPECT_EQ(result.verdict, CheckVerdict::failed) << c.what;
        EXPECT_NE(result.detail.find(c.named), std::string::npos) << c.what << ": " << result.detail;
        EXPECT_FALSE(result.advice.empty());
    }
}

// The list of what the stages call is kept apart from the stage lists; it
// must name every program and unit a join or removal stage calls, beside the
// base system's systemctl, mkdir and rm, and nothing else.
TEST(PlatformNeeds, NameWhatTheStageListsCall)
{
    std::vector<std::string> stages = get_stages(JoinData{"corp.test", "admin", "ws01", Secret(std::string("pw")), false, false});
    for (const std::string& stage : del_stages("ws01"))
        stages.push_back(stage);
    std::set<std::string> called;
    for (const std::string& stage : stages) {
        std::istringstream words(stage);
        std::string word;
        words >> word;
        // For this interpreter two words count: the program and the script it runs. The second
        // read leaves the script in word, and the check after this block adds it.
        if (word == "/usr/bin/python3") {  // it runs the discovery script
            called.insert(word);
            words >> word;
        }
        if (word != "systemctl" && word != "mkdir" && word != "rm")
            called.insert(word);
        // The rest of the stage is searched for unit names, also after systemctl, which is itself
        // left out: "systemctl restart a.service b.service" would add two units. The length must
        // exceed 8, so a bare ".service" is no unit, and the test also keeps size() - 8 from
        // wrapping round on shorter words.
        while (words >> word)
            if (word.size() > 8 && word.compare(word.size() - 8, 8, ".service") == 0)
                called.insert(word);
    }
    std::set<std::string> listed;
    for (const PlatformNeed& need : platform_needs())
        listed.insert(need.name);
    // Comparing sets fails in both directions, on a call missing from the list and on a listed
    // need that no stage calls, and ignores order and repeats. A need's name must be spelt as in
    // the stage, path included.
    EXPECT_EQ(listed, called);
}

} // namespace

// The domain under [other] comes first in the text and must still be ignored. The key Domain is
// taken whatever its case, and its value without the spaces around it.
TEST(ParseEnrolment, ReadsTheGlobalSectionAndDerivesTheRealmWhenAbsent)
{
    Enrolment e = parse_enrolment("# by the join tool\n[other]\ndomain = wrong.test\n[global]\n"
                                  " Domain = corp.example.test \nhost=ws01.corp.example.test\n"
                                  "server = ipa1.corp.example.test\n");
    EXPECT_EQ(e.domain, "corp.example.test");
    EXPECT_EQ(e.realm, "CORP.EXAMPLE.TEST");
    EXPECT_EQ(e.host, "ws01.corp.example.test");
    EXPECT_EQ(e.server, "ipa1.corp.example.test");
    // A realm given in the file stands as it is; the upper-cased domain, which would be CORP.TEST
    // here, is the fallback.
    EXPECT_EQ(parse_enrolment("[global]\nrealm = OTHER.TEST\ndomain = corp.test\n").realm, "OTHER.TEST");
}
