#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "preflight/check.h"
#include "preflight/resolver.h"

// The DNS step of the join's pre-flight: every question about the domain at
// once, within one step (the SRV records of its LDAP and Kerberos servers,
// the addresses of each server as soon as a record names it, the realm's
// TXT record), and the two checks judged from the answers, dns-srv and
// realm. The checks that follow take their servers from here: at most 8 of
// each SRV record, so that a zone that names more costs no more time.

// A service's server as DNS names it, with what its name resolved to.
struct Target {
    SrvRecord srv;
    std::vector<std::string> addresses;
    DnsStatus status = DnsStatus::none;
    std::vector<std::string> foreign;  // the owners of address records passed over
};

// Why `target`'s name gave no address.
std::string address_fault(const Target& target);

// The server as the checks show it: "NAME:PORT (ADDRESS)", or why it has
// no address in the brackets.
std::string shown(const Target& target);

class DomainDns {
public:
    // `domain` in lower case, `realm` the realm asked for (its upper case).
    DomainDns(std::string domain, std::string realm);

    // Asks every question, side by side, and waits for the answers within
    // `limit`; once.
    void look_up(std::chrono::milliseconds limit);

    // Whether DNS could not be asked (the resolver's settings unreadable)
    // or no DNS server answered: the checks that follow go without it.
    bool silent() const;

    // "dns-srv": failed when DNS is silent or an SRV record gives no
    // server, or when no server's name resolves; a warning when some do
    // not; skipped and unmeasured when the step ended first.
    CheckResult dns_srv() const;

    // "realm": ok when the TXT record names the realm; failed when it
    // names another; a warning when there is none or it cannot be had
    // (the realm is then the domain's upper case); skipped when DNS is
    // silent, and unmeasured when the step ended first.
    CheckResult realm() const;

    // The servers that the SRV records name, in their order: LDAP's, and
    // Kerberos's (UDP's, then TCP's).
    const std::vector<Target>& ldap() const { return ldap_; }
    const std::vector<Target>& kerberos() const { return kerberos_; }

private:
    // How one SRV question ended, with the owners of the records passed over.
    struct SrvReply {
        DnsStatus status = DnsStatus::unfinished;
        std::vector<std::string> foreign;
    };

    std::string ldap_name() const { return "_ldap._tcp." + domain_; }
    std::string kerberos_udp_name() const { return "_kerberos._udp." + domain_; }
    std::string kerberos_tcp_name() const { return "_kerberos._tcp." + domain_; }
    std::string realm_name() const { return "_kerberos." + domain_; }

    // How the Kerberos SRV questions ended: as the UDP one did, or as the TCP
    // one did where DNS has no UDP record.
    const SrvReply& kerberos_reply() const
    {
        return kerberos_udp_reply_.status == DnsStatus::none ? kerberos_tcp_reply_ : kerberos_udp_reply_;
    }

    CheckResult missing_records() const;
    CheckResult srv_servers() const;

    const std::string domain_;
    const std::string realm_;
    Resolver resolver_;
    std::map<std::string, DnsAnswer<std::string>> resolved_;
    std::vector<Target> ldap_, kerberos_, kerberos_tcp_;
    SrvReply ldap_reply_, kerberos_udp_reply_, kerberos_tcp_reply_;
    DnsAnswer<std::string> realm_answer_{DnsStatus::unfinished, {}, {}};
};
