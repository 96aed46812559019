// Which records of a DNS reply count for the question asked: the owner
// must be the name asked or the end of the CNAME chain that starts there.
// The replies are built by hand, as a server would send them.
#include "preflight/resolver.h"

#include <arpa/nameser.h>
#include <gtest/gtest.h>

#include "dns_message.h"

namespace {

const std::string ASKED = "_ldap._tcp.corp.example.test";

// The message is binary and holds zero bytes, so its length goes along with the pointer; the
// string serves only as a byte buffer.
DnsAnswer<SrvRecord> srv_of(const std::string& message, const std::string& asked = ASKED)
{
    return srv_answer(reinterpret_cast<const unsigned char*>(message.data()), static_cast<int>(message.size()),
                      asked);
}

// Keeps the order of the answer, which the sorting test relies on.
std::vector<std::string> targets(const DnsAnswer<SrvRecord>& answer)
{
    std::vector<std::string> out;
    for (const SrvRecord& record : answer.records)
        out.push_back(record.target);
    return out;
}

// A chain of `links` CNAMEs from ASKED, the SRV record owned by its end.
std::vector<Rr> chain(std::size_t links)
{
    std::vector<Rr> out;
    std::string from = ASKED;
    // Counting from 1 makes the last alias carry the number of links. chain(2) is ASKED to alias1,
    // alias1 to alias2, then the SRV record owned by alias2; chain(0) would be the SRV record
    // owned by ASKED itself.
    for (std::size_t i = 1; i <= links; ++i) {
        const std::string to = "alias" + std::to_string(i) + ".corp.example.test";
        out.push_back(cname(from, to));
        from = to;
    }
    out.push_back(srv(from, "ipa1.corp.example.test"));
    return out;
}

TEST(SrvAnswer, CountsOnlyTheRecordsOfTheNameAskedOrOfTheEndOfItsCnameChain)
{
    const std::string ipa1 = "ipa1.corp.example.test", evil = "evil.example.org";
    // The last two lists hold different things: targets are the hosts named by records that count,
    // foreign the owners of records that do not.
    struct Case {
        const char* what;
        std::vector<Rr> answers;
        DnsStatus status;
        std::vector<std::string> targets, foreign;
    } cases[] = {
        {"owned by the name asked", {srv(ASKED, ipa1)}, DnsStatus::found, {ipa1}, {}},
        {"owned by the question's name, compressed", {srv("@", ipa1)}, DnsStatus::found, {ipa1}, {}},
        {"owned by it in other case", {srv("_LDAP._Tcp.CORP.example.Test", ipa1)}, DnsStatus::found, {ipa1}, {}},
        {"owned by another name", {srv(evil, evil)}, DnsStatus::foreign, {}, {evil}},
        {"owned by a name that ends like the one asked", {srv("x" + ASKED, ipa1)}, DnsStatus::foreign, {},
         {"x" + ASKED}},
        {"one of each", {srv(evil, evil), srv(ASKED, ipa1)}, DnsStatus::found, {ipa1}, {evil}},
        {"at the end of a CNAME chain", chain(2), DnsStatus::found, {ipa1}, {}},
        {"at the end of a chain of DNS_CNAME_LIMIT links", chain(DNS_CNAME_LIMIT), DnsStatus::found, {ipa1}, {}},
        {"at the end of a chain one link too long", chain(DNS_CNAME_LIMIT + 1), DnsStatus::foreign, {},
         {"alias9.corp.example.test"}},
        {"the chain's links in reverse order", {chain(2)[2], chain(2)[1], chain(2)[0]}, DnsStatus::found, {ipa1}, {}},
        {"owned by a link inside the chain",
         {cname(ASKED, "a.corp.example.test"), cname("a.corp.example.test", "b.corp.example.test"),
          srv("a.corp.example.test", ipa1)},
         DnsStatus::foreign, {}, {"a.corp.example.test"}},
        {"behind a CNAME that does not start at the name asked",
         {cname("other.corp.example.test", "a.corp.example.test"), srv("a.corp.example.test", ipa1)},
         DnsStatus::foreign, {}, {"a.corp.example.test"}},
        {"behind a chain that loops",
         {cname(ASKED, "a.corp.example.test"), cname("a.corp.example.test", ASKED), srv("a.corp.example.test", ipa1)},
         DnsStatus::foreign, {}, {"a.corp.example.test"}},
        {"of another class", {{ASKED, ns_t_srv, srv(ASKED, ipa1).data, ns_c_chaos}}, DnsStatus::none, {}, {}},
        {"a target \".\": no such service", {srv(ASKED, "")}, DnsStatus::none, {}, {}},
        {"no records", {}, DnsStatus::none, {}, {}},
        {"only a CNAME", {cname(ASKED, ipa1)}, DnsStatus::none, {}, {}},
        {"owned by a name with a control character, escaped",
         {srv("ev\x1bil.example.org", evil)}, DnsStatus::foreign, {}, {"ev\\027il.example.org"}},
        {"owned by many other names: a few are kept",
         {srv("a.org", evil), srv("b.org", evil), srv("a.org", evil), srv("c.org", evil), srv("d.org", evil)},
         DnsStatus::foreign, {}, {"a.org", "b.org", "c.org"}},
    };
    for (const Case& c : cases) {
        // The question is the same in each case and only the answers vary. The links in reverse
        // order show that the chain is followed by name and not by position, and the loop shows
        // that following it must come to an end.
        const DnsAnswer<SrvRecord> answer = srv_of(reply(ns_t_srv, c.answers, ASKED));
        // foreign is the status only when no record counts: with one of each the answer is found
        // and the other owner is still listed. A record of another class leaves no trace, neither
        // a target nor a foreign name.
        EXPECT_EQ(answer.status, c.status) << c.what;
        EXPECT_EQ(targets(answer), c.targets) << c.what;
        // Owners are listed once each and at most three: a, b, a, c, d gives a, b, c. A control
        // character is written as a decimal escape, so byte 1b shows as \027. The chain one link
        // too long ends at alias9, which puts DNS_CNAME_LIMIT at 8.
        EXPECT_EQ(answer.foreign, c.foreign) << c.what;
    }
}

TEST(SrvAnswer, ComparesWithTheNameAskedWhateverItsCaseOrFinalDot)
{
    for (const std::string& asked : std::vector<std::string>{"_LDAP._TCP.CORP.EXAMPLE.TEST", ASKED + "."}) {
        // Only the name handed to srv_answer changes; the question and the owner in the message
        // keep the spelling of ASKED.
        const DnsAnswer<SrvRecord> answer =
            srv_of(reply(ns_t_srv, {srv(ASKED, "ipa1.corp.example.test")}, ASKED), asked);
        EXPECT_EQ(answer.status, DnsStatus::found) << asked;
    }
}

TEST(SrvAnswer, SortsByPriorityThenByHigherWeight)
{
    // The data of an SRV record is priority, weight and port, 16 bits each, then the target as a
    // wire name. It is put together here because the order under test depends on the first two.
    auto record = [](unsigned int priority, unsigned int weight, const std::string& target) {
        return Rr{ASKED, ns_t_srv, two(priority) + two(weight) + two(389) + wire(target)};
    };
    // The lower priority goes first, so a and b at 0 precede c and d at 10; between a and b the
    // weight 50 beats 5. c and d tie on both and stay in the order of the reply.
    const DnsAnswer<SrvRecord> answer =
        srv_of(reply(ns_t_srv, {record(10, 100, "c"), record(0, 5, "b"), record(0, 50, "a"), record(10, 100, "d")},
                     ASKED));
    EXPECT_EQ(targets(answer), (std::vector<std::string>{"a", "b", "c", "d"}));
}

TEST(SrvAnswer, CallsAMessageThatEndsInsideARecordAnError)
{
    const std::string whole = reply(ns_t_srv, {srv(ASKED, "ipa1.corp.example.test")}, ASKED);
    // The cuts leave nothing, a header one byte short of its 12, a message that ends inside the
    // question's name, and one that lacks its last 30 bytes or its last one. None may pass for an
    // answer without records.
    for (std::size_t cut : {std::size_t{0}, std::size_t{11}, std::size_t{20}, whole.size() - 30, whole.size() - 1})
        EXPECT_EQ(srv_of(whole.substr(0, cut)).status, DnsStatus::error) << cut;
    // A compression pointer that points at itself.
    std::string looped = whole;
    // The offset of the answer's owner name: 12 bytes of header, 30 of the question's name and 4
    // of its type and class make 46.
    const std::size_t answer = HFIXEDSZ + wire(ASKED).size() + QFIXEDSZ;
    // The two top bits of 0xc000 mark a pointer and the rest is the offset, so 0xc02e at byte 46
    // leads back to byte 46. The 28 zero bytes after it fill the old name's 30, so the rest of the
    // message does not move.
    looped.replace(answer, wire(ASKED).size(), two(0xc000 | answer) + std::string(wire(ASKED).size() - 2, '\0'));
    EXPECT_EQ(srv_of(looped).status, DnsStatus::error);
}

TEST(TxtAnswer, JoinsOneRecordsStringsAndCountsOnlyTheNameAsked)
{
    const std::string asked = "_kerberos.corp.example.test";
    // Each string has its length in front: 4 for CORP and 13 for .EXAMPLE.TEST. They are joined
    // with nothing in between and make one record, not two.
    const std::string two_strings = std::string("\x04" "CORP") + "\x0d" ".EXAMPLE.TEST";
    const std::string message = reply(ns_t_txt, {{asked, ns_t_txt, two_strings}, {"evil.org", ns_t_txt, "\x04" "EVIL"}},
                                      asked);
    const DnsAnswer<std::string> answer =
        txt_answer(reinterpret_cast<const unsigned char*>(message.data()), static_cast<int>(message.size()), asked);
    EXPECT_EQ(answer.status, DnsStatus::found);
    EXPECT_EQ(answer.records, std::vector<std::string>{"CORP.EXAMPLE.TEST"});
    EXPECT_EQ(answer.foreign, std::vector<std::string>{"evil.org"});
}

TEST(AddressAnswer, CountsOnlyTheNameAskedOrTheEndOfItsCnameChain)
{
    const std::string asked = "ipa1.corp.example.test";
    // The explicit length 4 is needed because the addresses contain zero bytes, at which a plain
    // literal would end.
    const std::string ten("\x7f\x00\x00\x0a", 4), eleven("\x7f\x00\x00\x0b", 4);
    struct Case {
        const char* what;
        int type;
        std::vector<Rr> answers;
        DnsStatus status;
        std::vector<std::string> records;
    } cases[] = {
        {"an A record", ns_t_a, {{"@", ns_t_a, ten}}, DnsStatus::found, {"127.0.0.10"}},
        {"an A record of another name", ns_t_a, {{"evil.org", ns_t_a, ten}}, DnsStatus::foreign, {}},
        {"an A record behind a CNAME", ns_t_a,
         {cname(asked, "real.corp.example.test"), {"real.corp.example.test", ns_t_a, eleven}},
         DnsStatus::found, {"127.0.0.11"}},
        {"an AAAA record", ns_t_aaaa, {{asked, ns_t_aaaa, std::string(15, '\0') + "\x01"}}, DnsStatus::found, {"::1"}},
        {"an A record of the wrong size", ns_t_a, {{asked, ns_t_a, ten.substr(0, 3)}}, DnsStatus::error, {}},
    };
    for (const Case& c : cases) {
        // The same type goes into the question and to address_answer, which reads the data by it:
        // 4 bytes for an A record, 16 for an AAAA one.
        const std::string message = reply(c.type, c.answers, asked);
        const DnsAnswer<std::string> answer = address_answer(
            c.type, reinterpret_cast<const unsigned char*>(message.data()), static_cast<int>(message.size()), asked);
        // An A record of 3 bytes makes the whole reply an error; it is not passed over as if the
        // name had no address.
        EXPECT_EQ(answer.status, c.status) << c.what;
        // Addresses come back as text, so 15 zero bytes and a 1 read as ::1.
        EXPECT_EQ(answer.records, c.records) << c.what;
    }
}

} // namespace
