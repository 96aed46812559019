// The DNS step of the join's pre-flight against a DNS server of the test's
// own (test_domain.h): which zone makes dns-srv and realm pass, warn or fail,
// and what they name.
#include "preflight/domain_dns.h"

#include <gtest/gtest.h>

#include "preflight/deadline.h"  // STEP_LIMIT
#include "test_domain.h"

namespace {

const std::string DOMAIN = "corp.example.test";
const std::string REALM = "CORP.EXAMPLE.TEST";
// These are built from DOMAIN as the program starts, so it has to stay above them: constants of
// one file are initialised in the order they are written.
const std::string LDAP = "_ldap._tcp." + DOMAIN, KERBEROS_UDP = "_kerberos._udp." + DOMAIN,
                  KERBEROS_TCP = "_kerberos._tcp." + DOMAIN, TXT = "_kerberos." + DOMAIN;
const std::string IPA1 = "ipa1." + DOMAIN, IPA2 = "ipa2." + DOMAIN;

// A zone where everything is as the platform sets it up: one server, ipa1,
// for LDAP and Kerberos, and the realm's TXT record.
Zone good_zone()
{
    // Each key is a name and a record type, and its value is the list of records in the answer.
    // The owner "@" points back at the name asked for. There is no Kerberos record over TCP, so
    // erasing the UDP one leaves the domain without any.
    return {
        {{LDAP, ns_t_srv}, {srv("@", IPA1, 389)}},
        {{KERBEROS_UDP, ns_t_srv}, {srv("@", IPA1, 88)}},
        {{TXT, ns_t_txt}, {txt("@", REALM)}},
        {{IPA1, ns_t_a}, {address("@", 127, 0, 0, 10)}},
    };
}

// "dns-srv VERDICT: DETAIL | ADVICE\nrealm VERDICT: DETAIL | ADVICE\n", after
// the DNS step in a domain of `settings` and `zone`.
std::optional<std::string> judged(Settings settings, const Zone& zone)
{
    // The result is nullopt when the domain could not be set up, which the callers tell apart from
    // a wrong verdict.
    return in_domain(settings, zone, [] {
        DomainDns dns(DOMAIN, REALM);
        dns.look_up(STEP_LIMIT);
        std::string out;
        for (const CheckResult& check : {dns.dns_srv(), dns.realm()})
            out += check.id + " " + verdict_name(check.verdict) + ": " + check.detail + " | " + check.advice + "\n";
        // One more line follows the two checks, "silent 0" or "silent 1", so that the cases can
        // match it as text like the rest.
        return out + "silent " + std::to_string(dns.silent()) + "\n";
    });
}

bool has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// A server that does not resolve is a warning as long as another one does, and a failure when none
// is left: ipa1 serves both LDAP and Kerberos, so erasing its one address leaves neither. An
// address record that belongs to another name is not accepted, and the detail names that owner.
// For the realm, a missing record only warns, while one that names another realm fails and leaves
// dns-srv ok.
TEST(DomainDns, JudgesTheDomainsRecordsByWhatTheyNameAndWhetherItResolves)
{
    struct Case {
        const char* what;
        // Applied to a fresh copy of good_zone(), so a case states only how it differs from a zone
        // that passes.
        std::function<void(Zone&)> change;
        // Every part has to occur, in any order and place. A part that ends in " | \n" also pins
        // the advice as empty, because judged() writes the advice between the bar and the line's
        // end.
        std::vector<std::string> said;  // each in what the checks say
    } cases[] = {
        {"as the platform sets it up", [](Zone&) {},
         {"dns-srv ok: LDAP: " + IPA1 + ":389 (127.0.0.10); Kerberos: " + IPA1 + ":88 (127.0.0.10) | \n",
          "realm ok: область Kerberos " + REALM + " (TXT " + TXT + ") | \n", "silent 0"}},
        {"Kerberos only over TCP",
         [](Zone& z) {
             // The expected text is the same as for UDP: the server is found through the TCP
             // record when the UDP one is missing.
             z.erase({KERBEROS_UDP, ns_t_srv});
             z[{KERBEROS_TCP, ns_t_srv}] = {srv("@", IPA1, 88)};
         },
         {"dns-srv ok: LDAP: " + IPA1 + ":389 (127.0.0.10); Kerberos: " + IPA1 + ":88 (127.0.0.10) | \n"}},
        {"a second server without an address",
         [](Zone& z) { z[{LDAP, ns_t_srv}].push_back(srv("@", IPA2, 389)); },
         {"dns-srv warning: LDAP: " + IPA1 + ":389 (127.0.0.10), " + IPA2 + ":389 (имя не разрешается)",
          "Добавьте записи A или AAAA для серверов: " + IPA2 + "."}},
        {"no server's name resolves", [](Zone& z) { z.erase({IPA1, ns_t_a}); },
         {"dns-srv failed: ", "; ни одно имя сервера не разрешается", "Для серверов из записей SRV нужны записи A"}},
        {"an address record of another name",
         [](Zone& z) { z[{IPA1, ns_t_a}] = {address("evil.example.org", 127, 0, 0, 66)}; },
         {"dns-srv failed: ", "записи только другого имени: evil.example.org (не приняты)",
          "ответы по пути к нему не подменяются"}},
        {"no LDAP record", [](Zone& z) { z.erase({LDAP, ns_t_srv}); },
         {"dns-srv failed: запись SRV " + LDAP + ": нет | ",
          "В зоне домена должны быть записи SRV " + LDAP + " и " + KERBEROS_UDP + "."}},
        {"no Kerberos record", [](Zone& z) { z.erase({KERBEROS_UDP, ns_t_srv}); },
         {"dns-srv failed: записи SRV " + KERBEROS_UDP + " и " + KERBEROS_TCP + ": нет | "}},
        {"the realm's record names another", [](Zone& z) { z[{TXT, ns_t_txt}] = {txt("@", "OTHER.TEST")}; },
         {"realm failed: запись TXT " + TXT + " называет другую область Kerberos: OTHER.TEST вместо " + REALM,
          "dns-srv ok"}},
        {"no realm's record", [](Zone& z) { z.erase({TXT, ns_t_txt}); },
         {"realm warning: записи TXT " + TXT + " нет; область Kerberos будет " + REALM,
          "Добавьте в зону запись TXT " + TXT + " со значением " + REALM + "."}},
    };
    for (const Case& c : cases) {
        // Built again for every case, so that no change carries over to the next.
        Zone zone = good_zone();
        c.change(zone);
        const std::optional<std::string> said = judged(Settings::local_server, zone);
        // GTEST_SKIP() returns from the whole test, so the first case that finds no namespaces
        // ends the table as well.
        if (!said)
            GTEST_SKIP() << "no network and mount namespaces of the test's own (root needed)";
        for (const std::string& part : c.said)
            EXPECT_TRUE(has(*said, part)) << c.what << ": no \"" << part << "\" in\n" << *said;
    }
}

TEST(DomainDns, IsSilentWhenNoDnsServerAnswersOrTheSettingsAreNoFileAndTheRealmWaits)
{
    // The zone is a good one, so the failure can only come from the server's silence. The realm is
    // then skipped and not failed, because nothing was learnt about its record.
    const std::optional<std::string> unanswered = judged(Settings::silent_server, good_zone());
    if (!unanswered)
        GTEST_SKIP() << "no network and mount namespaces of the test's own (root needed)";
    EXPECT_TRUE(has(*unanswered, "dns-srv failed: DNS-сервер из /etc/resolv.conf не ответил |")) << *unanswered;
    EXPECT_TRUE(has(*unanswered, "realm skipped: DNS-сервер не ответил |")) << *unanswered;
    EXPECT_TRUE(has(*unanswered, "silent 1")) << *unanswered;

    const std::optional<std::string> unread = judged(Settings::not_a_file, good_zone());
    // An assertion and not a skip: the run above has already shown that the namespaces can be made
    // here.
    ASSERT_TRUE(unread);
    EXPECT_TRUE(has(*unread, "dns-srv failed: настройки DNS не прочитать: /etc/resolv.conf: не обычный файл"))
        << *unread;
    EXPECT_TRUE(has(*unread, "Верните на место /etc/resolv.conf, обычный файл")) << *unread;
    EXPECT_TRUE(has(*unread, "realm skipped: DNS не опросить: ")) << *unread;
    // Settings that cannot be read count as silence too, though no server was asked; only the
    // details tell the two apart.
    EXPECT_TRUE(has(*unread, "silent 1")) << *unread;
}

} // namespace
