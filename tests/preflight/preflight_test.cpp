// The join's pre-flight as a whole: its checks in their order, and which
// ones go without what an earlier one did not find, in a domain of the
// test's own (test_domain.h). Each check's own cases are its unit's tests.
#include "preflight/preflight.h"

#include <gtest/gtest.h>

#include "test_domain.h"

namespace {

const std::string DOMAIN = "corp.example.test";
const std::string IPA1 = "ipa1." + DOMAIN;

// The report of run_checks for `request` in a domain of `settings` and
// `zone`: one line a check, "ID VERDICT[ unmeasured]: DETAIL".
std::optional<std::string> report_in(Settings settings, const Zone& zone, bool with_account)
{
    return in_domain(settings, zone, [with_account] {
        CheckRequest request;
        request.domain = DOMAIN;
        request.host = "ws01";
        if (with_account) {
            request.account = "admin";
            request.password.emplace(std::string("secret"));
        }
        const CheckReport report = run_checks(request);
        std::string out = "server [" + report.server + "]\n";
        for (const CheckResult& check : report.checks)
            out += check.id + " " + verdict_name(check.verdict) + (check.unmeasured ? " unmeasured" : "") + ": " +
                   check.detail + "\n";
        return out;
    });
}

// The ids of a report_in text, in order.
std::vector<std::string> ids(const std::string& report)
{
    std::vector<std::string> out;
    for (std::size_t at = report.find('\n') + 1; at < report.size(); at = report.find('\n', at) + 1)
        out.push_back(report.substr(at, report.find(' ', at) - at));
    return out;
}

bool has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

TEST(RunChecks, RunsEveryCheckInItsOrderAndSkipsTheNetworksWhenDnsCannotBeAsked)
{
    const std::optional<std::string> report = report_in(Settings::not_a_file, {}, true);
    if (!report)
        GTEST_SKIP() << "no network and mount namespaces of the test's own (root needed)";
    EXPECT_EQ(ids(*report), PREFLIGHT_CHECKS) << *report;
    for (const char* line : {"server []\n", "dns-srv failed: настройки DNS не прочитать",
                             "realm skipped: DNS не опросить", "ipa-server skipped: серверы LDAP не найдены в DNS\n",
                             "ports skipped: адрес сервера не найден\n", "clock skipped: KDC не найден в DNS\n",
                             "credentials skipped: KDC не найден в DNS\n"})
        EXPECT_TRUE(has(*report, line)) << line << " in\n" << *report;
    EXPECT_FALSE(has(*report, "unmeasured")) << "nothing was cut short:\n" << *report;
}

TEST(RunChecks, FailsTheServersChecksWhereTheServerRefusesEveryConnection)
{
    // ipa1 resolves to a loopback address of the namespace where nothing
    // listens.
    const Zone zone = {
        {{"_ldap._tcp." + DOMAIN, ns_t_srv}, {srv("@", IPA1, 389)}},
        {{"_kerberos._udp." + DOMAIN, ns_t_srv}, {srv("@", IPA1, 88)}},
        {{"_kerberos." + DOMAIN, ns_t_txt}, {txt("@", "CORP.EXAMPLE.TEST")}},
        {{IPA1, ns_t_a}, {address("@", 127, 0, 0, 10)}},
    };
    const std::optional<std::string> report = report_in(Settings::local_server, zone, true);
    if (!report)
        GTEST_SKIP() << "no network and mount namespaces of the test's own (root needed)";
    EXPECT_EQ(ids(*report), PREFLIGHT_CHECKS) << *report;
    const std::string server = IPA1 + ":389 (127.0.0.10)";
    for (const std::string& line :
         std::vector<std::string>{"server []\n", "dns-srv ok: LDAP: " + server, "realm ok: ",
          "ipa-server failed: " + server + ": соединение не установлено",
          "ports failed: " + IPA1 + " (127.0.0.10): 88 закрыт, 389 закрыт, 443 закрыт, 464 закрыт\n",
          "clock failed: KDC " + IPA1 + " (127.0.0.10) не ответил\n",
          "credentials skipped: KDC не ответил\n"})
        EXPECT_TRUE(has(*report, line)) << line << " in\n" << *report;
}

} // namespace
