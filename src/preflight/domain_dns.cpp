#include "preflight/domain_dns.h"

#include "preflight/text.h"  // join

#include <algorithm>
#include <utility>

namespace {

// How many servers of one SRV record are looked at.
constexpr std::size_t MAX_TARGETS = 8;

CheckResult make(const char* id, CheckVerdict verdict, std::string detail, std::string advice = "")
{
    return {id, verdict, std::move(detail), std::move(advice), false};
}

const char DNS_ADVICE[] =
    "Проверьте, что /etc/resolv.conf называет DNS-сервер домена (обычно сам сервер домена), "
    "и что этот сервер отвечает.";

const char FOREIGN_ADVICE[] =
    "DNS-сервер ответил записями не того имени, о котором был вопрос: проверьте, что /etc/resolv.conf называет "
    "DNS-сервер домена и что ответы по пути к нему не подменяются.";

const char TCP_ADVICE[] =
    "Ответ DNS-сервера не помещается в UDP и должен прийти по TCP: откройте порт TCP 53 между машиной и "
    "DNS-сервером из /etc/resolv.conf.";

// Why a question gave no records; `foreign` names the owners of the
// records passed over.
std::string dns_fault(DnsStatus status, const std::vector<std::string>& foreign = {})
{
    switch (status) {
    case DnsStatus::found: return "есть";
    case DnsStatus::none: return "нет";
    case DnsStatus::foreign:
        return "в ответе DNS-сервера записи только другого имени: " + join(foreign, ", ") + " (не приняты)";
    case DnsStatus::silent: return "DNS-сервер не ответил";
    case DnsStatus::error: return "DNS-сервер вернул ошибку";
    case DnsStatus::tcp_failed: return "ответ не помещается в UDP, а по TCP (порт 53) DNS-сервер не ответил";
    case DnsStatus::unfinished: return "ответ не получен, время проверки вышло";
    }
    return "";
}

// The servers of the SRV records as dns-srv shows them; a KDC named for UDP
// and for TCP alike is shown once.
std::string servers_shown(const std::vector<Target>& ldap, const std::vector<Target>& kerberos)
{
    std::vector<std::string> ldap_shown, kerberos_shown;
    for (const Target& target : ldap)
        ldap_shown.push_back(shown(target));
    for (const Target& target : kerberos)
        if (std::find(kerberos_shown.begin(), kerberos_shown.end(), shown(target)) == kerberos_shown.end())
            kerberos_shown.push_back(shown(target));
    return "LDAP: " + join(ldap_shown, ", ") + "; Kerberos: " + join(kerberos_shown, ", ");
}

// How the servers' names resolved: how many have an address, how many were
// not answered in time, and the names known to have none, each once.
struct Resolution {
    std::size_t resolved = 0;
    std::size_t unfinished = 0;
    std::vector<std::string> unresolved;
    bool foreign = false;  // an answer held address records only for other names
};

Resolution resolution(const std::vector<Target>& ldap, const std::vector<Target>& kerberos)
{
    Resolution out;
    for (const std::vector<Target>* list : {&ldap, &kerberos})
        for (const Target& target : *list) {
            out.foreign |= target.status == DnsStatus::foreign;
            if (!target.addresses.empty())
                ++out.resolved;
            else if (target.status == DnsStatus::unfinished)
                ++out.unfinished;  // not known to lack an address
            else if (std::find(out.unresolved.begin(), out.unresolved.end(), target.srv.target) ==
                     out.unresolved.end())
                out.unresolved.push_back(target.srv.target);
        }
    return out;
}

} // namespace

std::string address_fault(const Target& target)
{
    return target.status == DnsStatus::none ? "имя не разрешается" : dns_fault(target.status, target.foreign);
}

std::string shown(const Target& target)
{
    return target.srv.target + ":" + std::to_string(target.srv.port) + " (" +
           (target.addresses.empty() ? address_fault(target) : target.addresses.front()) + ")";
}

DomainDns::DomainDns(std::string domain, std::string realm)
    : domain_(std::move(domain))
    , realm_(std::move(realm))
{
}

// The three SRV records and the realm's TXT record at once, and the
// addresses of each server as soon as an SRV record names it.
void DomainDns::look_up(std::chrono::milliseconds limit)
{
    auto srv = [this](std::vector<Target>& into, SrvReply& reply) {
        return [this, &into, &reply](const DnsAnswer<SrvRecord>& answer) {
            reply = {answer.status, answer.foreign};
            const std::size_t kept = std::min(answer.records.size(), MAX_TARGETS);
            for (std::size_t i = 0; i < kept; ++i) {
                const SrvRecord& record = answer.records[i];
                Target target;
                target.srv = record;
                into.push_back(target);
                if (resolved_.count(record.target))
                    continue;
                resolved_[record.target] = {DnsStatus::unfinished, {}, {}};
                resolver_.addresses(record.target, [this, name = record.target](const DnsAnswer<std::string>& found) {
                    resolved_[name] = found;
                });
            }
        };
    };
    resolver_.srv(ldap_name(), srv(ldap_, ldap_reply_));
    resolver_.srv(kerberos_udp_name(), srv(kerberos_, kerberos_udp_reply_));
    resolver_.srv(kerberos_tcp_name(), srv(kerberos_tcp_, kerberos_tcp_reply_));
    resolver_.txt(realm_name(), [this](const DnsAnswer<std::string>& answer) { realm_answer_ = answer; });
    resolver_.run(limit);
    kerberos_.insert(kerberos_.end(), kerberos_tcp_.begin(), kerberos_tcp_.end());
    for (std::vector<Target>* list : {&ldap_, &kerberos_})
        for (Target& target : *list) {
            const DnsAnswer<std::string>& known = resolved_[target.srv.target];
            target.status = known.status;
            target.addresses = known.records;
            target.foreign = known.foreign;
        }
}

bool DomainDns::silent() const
{
    return !resolver_.fault().empty() ||
           (ldap_reply_.status == DnsStatus::silent && kerberos_udp_reply_.status == DnsStatus::silent &&
            kerberos_tcp_reply_.status == DnsStatus::silent);
}

CheckResult DomainDns::dns_srv() const
{
    if (!resolver_.fault().empty())  // nothing was asked
        return make("dns-srv", CheckVerdict::failed, "настройки DNS не прочитать: " + resolver_.fault(),
                    "Верните на место " + std::string(RESOLV_CONF) +
                        ", обычный файл, который называет DNS-сервер домена.");
    if (silent())
        return make("dns-srv", CheckVerdict::failed, "DNS-сервер из /etc/resolv.conf не ответил", DNS_ADVICE);
    if ((ldap_.empty() && ldap_reply_.status == DnsStatus::unfinished) ||
        (kerberos_.empty() && kerberos_reply().status == DnsStatus::unfinished))
        return timed_out("dns-srv", "записи SRV " + ldap_name() + ", " + kerberos_udp_name() + " и " +
                                        kerberos_tcp_name() + ": ");
    if (ldap_.empty() || kerberos_.empty())
        return missing_records();
    return srv_servers();
}

// dns-srv when an SRV record gave no server: failed, with why for each.
CheckResult DomainDns::missing_records() const
{
    const std::string udp_name = kerberos_udp_name(), tcp_name = kerberos_tcp_name();
    std::vector<std::string> faults;
    std::vector<DnsStatus> statuses;
    if (ldap_.empty()) {
        faults.push_back("запись SRV " + ldap_name() + ": " + dns_fault(ldap_reply_.status, ldap_reply_.foreign));
        statuses.push_back(ldap_reply_.status);
    }
    if (kerberos_.empty()) {
        const SrvReply& reply = kerberos_reply();
        faults.push_back("записи SRV " + udp_name + " и " + tcp_name + ": " + dns_fault(reply.status, reply.foreign));
        statuses.push_back(reply.status);
    }
    auto any = [&statuses](DnsStatus status) {
        return std::find(statuses.begin(), statuses.end(), status) != statuses.end();
    };
    const std::string advice = any(DnsStatus::tcp_failed) ? TCP_ADVICE
                               : any(DnsStatus::foreign) ? FOREIGN_ADVICE
                                                         : std::string(DNS_ADVICE) +
                                                               " В зоне домена должны быть записи SRV " +
                                                               ldap_name() + " и " + udp_name + ".";
    return make("dns-srv", CheckVerdict::failed, join(faults), advice);
}

// dns-srv when the SRV records name servers: judged by whether their
// names resolve.
CheckResult DomainDns::srv_servers() const
{
    const Resolution found = resolution(ldap_, kerberos_);
    const std::string detail = servers_shown(ldap_, kerberos_);
    if (found.resolved == 0 && found.unfinished > 0)
        return timed_out("dns-srv", detail + "; адреса серверов: ");
    if (found.resolved == 0)
        return make("dns-srv", CheckVerdict::failed, detail + "; ни одно имя сервера не разрешается",
                    found.foreign ? std::string(FOREIGN_ADVICE)
                                  : std::string(DNS_ADVICE) + " Для серверов из записей SRV нужны записи A или AAAA.");
    if (!found.unresolved.empty())
        return make("dns-srv", CheckVerdict::warning, detail,
                    "Добавьте записи A или AAAA для серверов: " + join(found.unresolved, ", ") + ".");
    return make("dns-srv", CheckVerdict::ok, detail);
}

CheckResult DomainDns::realm() const
{
    const std::string name = realm_name();
    if (silent())
        return make("realm", CheckVerdict::skipped,
                    resolver_.fault().empty() ? "DNS-сервер не ответил" : "DNS не опросить: " + resolver_.fault());
    const DnsAnswer<std::string>& answer = realm_answer_;
    if (answer.status == DnsStatus::unfinished)
        return timed_out("realm", "запись TXT " + name + ": ");
    if (answer.status == DnsStatus::silent)
        return make("realm", CheckVerdict::warning, "запись TXT " + name + ": DNS-сервер не ответил",
                    DNS_ADVICE);
    if (answer.status == DnsStatus::foreign)
        return make("realm", CheckVerdict::warning,
                    "запись TXT " + name + ": " + dns_fault(answer.status, answer.foreign) +
                        "; область Kerberos будет " + realm_,
                    FOREIGN_ADVICE);
    if (answer.status != DnsStatus::found)
        return make("realm", CheckVerdict::warning,
                    "записи TXT " + name + " " + (answer.status == DnsStatus::none ? "нет" : "не получить") +
                        "; область Kerberos будет " + realm_,
                    "Добавьте в зону запись TXT " + name + " со значением " + realm_ + ".");
    for (const std::string& text : answer.records)
        if (text == realm_)
            return make("realm", CheckVerdict::ok, "область Kerberos " + realm_ + " (TXT " + name + ")");
    return make("realm", CheckVerdict::failed,
                "запись TXT " + name + " называет другую область Kerberos: " + join(answer.records, ", ") +
                    " вместо " + realm_,
                "Проверьте имя домена (-c) или исправьте запись TXT " + name + " на " + realm_ + ".");
}
