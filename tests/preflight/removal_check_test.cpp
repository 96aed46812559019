// The removal's pre-flight: its verdicts, and the service-ticket probe
// against caches that hold nothing and a credentials daemon that never
// answers. The real KDC's answers are in domain_test.py.
#include "preflight/removal_check.h"
#include "scratch_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// KRB5_CONFIG (and optionally KRB5CCNAME) set for the test's span.
struct Variable {
    std::string name;
    // The parameter is moved from here, so the body must read the member name and not n.
    explicit Variable(std::string n, const std::string& value) : name(std::move(n))
    {
        // The last argument, 1, replaces a value that is already set in the environment.
        setenv(name.c_str(), value.c_str(), 1);
    }
    // The variable is removed, not put back to an earlier value, so each test that needs it sets
    // its own.
    ~Variable() { unsetenv(name.c_str()); }
};

TEST(RemovalEnrolment, FailsUnlessTheFileNamesTheDomainTheHostAndTheServer)
{
    // A file is given as its state, its text and the error of reading it. The two texts differ
    // only in the server line, so that line alone decides between failed and ok.
    struct Case {
        FileText file;
        CheckVerdict verdict;
        const char* says;
    } cases[] = {
        {{FileText::absent, "", ""}, CheckVerdict::failed, "не введён в домен"},
        {{FileText::unreadable, "", "Permission denied"}, CheckVerdict::failed, "Permission denied"},
        {{FileText::read, "[global]\ndomain = corp.test\nhost = ws01.corp.test\n", ""}, CheckVerdict::failed,
         "сервер"},
        {{FileText::read, "[global]\ndomain = corp.test\nhost = ws01.corp.test\nserver = IPA.corp.test\n", ""},
         CheckVerdict::ok, "IPA.corp.test"},
    };
    for (const Case& c : cases) {
        // Filled in by removal_enrolment through the reference. It is new for each case, so
        // nothing read from one file reaches the next.
        Enrolment enrolment;
        const CheckResult result = removal_enrolment(c.file, enrolment);
        EXPECT_EQ(result.id, "enrolment");
        EXPECT_EQ(result.verdict, c.verdict) << result.detail;
        EXPECT_NE(result.detail.find(c.says), std::string::npos) << result.detail;
        if (c.verdict == CheckVerdict::ok) {
            // The file says IPA.corp.test and names no realm: the service has the host in lower
            // case and the domain in upper case as its realm, while the detail above keeps the
            // server as the file spells it.
            EXPECT_EQ(ipa_service(enrolment), "HTTP/ipa.corp.test@CORP.TEST") << "the realm from the domain";
            EXPECT_TRUE(result.advice.empty());
        } else {
            EXPECT_FALSE(result.advice.empty());
        }
    }
}

// Only outcomes that a new ticket or another cache could change, which are no_ticket, expired and
// failed, carry TICKET_WAYS_OUT. An unknown service, a clock skew or silence must get some other
// advice.
TEST(TicketVerdict, NamesBothWaysOutWhenTheCacheHasNoUsableTicket)
{
    const std::string service = "HTTP/ipa.corp.test@CORP.TEST";
    using P = ServiceTicketProbe;
    struct Case {
        // The type is taken from the probe's own field, so the table follows it without naming the
        // enumeration.
        decltype(P::outcome) outcome;
        bool cut;
        CheckVerdict verdict;
        bool ways_out;
    } cases[] = {
        {P::valid, false, CheckVerdict::ok, false},
        {P::no_ticket, false, CheckVerdict::failed, true},
        {P::expired, false, CheckVerdict::failed, true},
        {P::failed, false, CheckVerdict::failed, true},
        {P::unknown_service, false, CheckVerdict::failed, false},
        {P::clock_skew, false, CheckVerdict::failed, false},
        {P::silent, false, CheckVerdict::failed, false},
        {P::silent, true, CheckVerdict::skipped, false},  // the time ran short: never failed
    };
    for (const Case& c : cases) {
        P probe;
        probe.outcome = c.outcome;
        probe.cache = "FILE:/tmp/krb5cc_0";
        probe.client = "admin@CORP.TEST";
        const CheckResult result = ticket_verdict(probe, service, c.cut);
        // Adds the detail to the message of any expectation that fails in this round of the loop,
        // which tells the cases apart.
        SCOPED_TRACE(result.detail);
        EXPECT_EQ(result.id, "ticket");
        EXPECT_EQ(result.verdict, c.verdict);
        // Comparing with cut works because the only row that is cut is also the silent one; a cut
        // row with another outcome would need a column of its own.
        EXPECT_EQ(result.unmeasured, c.cut);
        // Checked both ways: rows without ways_out fail if they show this advice after all.
        EXPECT_EQ(result.advice == TICKET_WAYS_OUT, c.ways_out) << result.advice;
        if (c.ways_out) {
            EXPECT_NE(result.detail.find("FILE:/tmp/krb5cc_0"), std::string::npos) << "the cache looked at";
        }
    }
    const std::string ways = TICKET_WAYS_OUT;
    EXPECT_NE(ways.find("kinit "), std::string::npos);
    EXPECT_NE(ways.find("-u "), std::string::npos);
}

TEST(ProbeServiceTicket, FindsNoTicketInACacheThatIsNotThereTheDefaultOneIncluded)
{
    // Declared first and so destroyed last: the variables that name paths in the folder are unset
    // before its destructor runs.
    ScratchFolder scratch("removal-check");
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before the probe reads it.
    std::ofstream(scratch.path() + "/krb5.conf") << "[libdefaults]\n default_realm = CORP.TEST\n";
    Variable config("KRB5_CONFIG", scratch.path() + "/krb5.conf");
    // Nothing creates this file; its name is under the scratch folder so that no real cache can be
    // met.
    const std::string none = "FILE:" + scratch.path() + "/none";
    const ServiceTicketProbe named = probe_service_ticket(none, "HTTP/ipa.corp.test@CORP.TEST", milliseconds(3000));
    EXPECT_EQ(named.outcome, ServiceTicketProbe::no_ticket) << named.error;
    // The cache is reported even when it holds no ticket, since the verdict's detail has to name
    // it.
    EXPECT_EQ(named.cache, none);
    // The default cache is the one KRB5CCNAME names, as for ipa.
    Variable cache("KRB5CCNAME", none);
    // This call does not pass the path itself, so finding it in fallback.cache below shows that it
    // came from KRB5CCNAME.
    const ServiceTicketProbe fallback = probe_service_ticket("", "HTTP/ipa.corp.test@CORP.TEST", milliseconds(3000));
    EXPECT_EQ(fallback.outcome, ServiceTicketProbe::no_ticket) << fallback.error;
    EXPECT_EQ(fallback.cache, none);
}

TEST(ProbeServiceTicket, GivesUpOnACredentialsDaemonThatNeverAnswersWithinItsLimit)
{
    // A KCM socket that takes the connection and never says a word.
    ScratchFolder scratch("removal-check");
    const std::string socket_path = scratch.path() + "/kcm";
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un where = {};
    where.sun_family = AF_UNIX;
    // snprintf cuts a path longer than sun_path and keeps the final zero. The folder's path must
    // be short enough to fit, or the socket bound here would not be the one krb5.conf names.
    std::snprintf(where.sun_path, sizeof where.sun_path, "%s", socket_path.c_str());
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&where), sizeof where), 0);
    // With no accept call the kernel still completes connections into the backlog, so the client
    // connects, sends its request and waits for a reply.
    ASSERT_EQ(listen(listener, 8), 0);
    // kcm_socket leads the Kerberos library to this listener instead of the system's own daemon.
    std::ofstream(scratch.path() + "/krb5.conf")
        << "[libdefaults]\n default_realm = CORP.TEST\n kcm_socket = " << socket_path << "\n";
    Variable config("KRB5_CONFIG", scratch.path() + "/krb5.conf");
    // A steady clock, so that a change of the system time cannot distort the measured span.
    const auto began = steady_clock::now();
    const ServiceTicketProbe probe = probe_service_ticket("KCM:", "HTTP/ipa.corp.test@CORP.TEST", milliseconds(1000));
    const auto took = steady_clock::now() - began;
    // Closed only after the probe has returned: closing earlier would end the connection, and the
    // probe would meet a hangup instead of silence.
    close(listener);
    EXPECT_EQ(probe.outcome, ServiceTicketProbe::silent) << probe.error;
    // The limit given is 1 second; the other 4 are slack for a loaded machine.
    EXPECT_LT(took, std::chrono::seconds(5)) << "bounded by its limit, not by the daemon";
}

TEST(RemovalReport, NamesWhatIsNotKnownAsNull)
{
    RemovalReport report;
    // The fields are id, verdict, detail, advice and the unmeasured mark; the JSON below shows the
    // first four only.
    report.report.checks.push_back({"enrolment", CheckVerdict::failed, "нет", "что-то", false});
    EXPECT_EQ(removal_json(report),
              "{\"domain\": null, \"host\": null, \"server\": null, \"checks\": [{\"id\": \"enrolment\", "
              "\"verdict\": \"failed\", \"detail\": \"нет\", \"advice\": \"что-то\"}]}\n");
    const std::string table = removal_table(report);
    // rfind with position 0 can match only at the very start, so this is a test of the prefix.
    EXPECT_EQ(table.rfind("Проверка перед выводом из домена", 0), 0u) << table;
    EXPECT_NE(table.find("Итог: вывод из домена не удастся"), std::string::npos) << table;
    // The order is domain, realm, host, server. The same report now gives strings where it gave
    // null, and the realm is not among the leading keys.
    report.enrolment = {"corp.test", "CORP.TEST", "ws01.corp.test", "ipa.corp.test"};
    // The only check turns ok, and that alone changes the outcome line from impossible to
    // possible.
    report.report.checks[0].verdict = CheckVerdict::ok;
    EXPECT_EQ(removal_json(report).rfind("{\"domain\": \"corp.test\", \"host\": \"ws01.corp.test\", "
                                         "\"server\": \"ipa.corp.test\"", 0),
              0u);
    EXPECT_NE(removal_table(report).find("Итог: вывод из домена возможен."), std::string::npos);
}

} // namespace
