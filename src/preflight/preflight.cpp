#include "preflight/preflight.h"

#include "preflight/deadline.h"
#include "preflight/directory.h"
#include "preflight/kdc.h"
#include "preflight/local_checks.h"
#include "preflight/text.h"
#include "preflight/ports.h"
#include "preflight/resolver.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <unistd.h>

namespace {

CheckResult make(const char* id, CheckVerdict verdict, std::string detail, std::string advice = "")
{
    return {id, verdict, std::move(detail), std::move(advice), false};
}

// A server port as the ports advice names it.
std::string port_name(std::uint16_t port)
{
    switch (port) {
    case 88: return "88 (Kerberos)";
    case 389: return "389 (LDAP)";
    case 443: return "443 (HTTPS)";
    case 464: return "464 (смена пароля Kerberos)";
    }
    return std::to_string(port);
}

std::string join(const std::vector<std::string>& parts, const char* separator = "; ")
{
    std::string out;
    for (const std::string& part : parts)
        out += (out.empty() ? "" : separator) + part;
    return out;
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

// What a check that ran out of time says, after what it was about.
const char TIME_RAN_OUT[] = "не проверено: время проверки вышло";
const std::string TIME_ADVICE =
    "Серверы домена отвечали так медленно, что проверка (не дольше " + std::to_string(RUN_LIMIT.count() / 1000) +
    " с) не успела дойти до этого; найдите выше сервер, который не ответил вовремя, и повторите проверку.";

// How many servers of one SRV record are looked at: a zone that names more
// costs no more time.
constexpr std::size_t MAX_TARGETS = 8;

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

// A check skipped because the time ran out before it could measure; `what`
// says what it was about, and ends with ": ".
CheckResult timed_out(const char* id, const std::string& what)
{
    CheckResult result = make(id, CheckVerdict::skipped, what + TIME_RAN_OUT, TIME_ADVICE);
    result.unmeasured = true;
    return result;
}

// A service's server as DNS names it, with what its name resolved to.
struct Target {
    SrvRecord srv;
    std::vector<std::string> addresses;
    DnsStatus status = DnsStatus::none;
    std::vector<std::string> foreign;  // the owners of address records passed over
};

// How one SRV question ended, with the owners of the records passed over.
struct SrvReply {
    DnsStatus status = DnsStatus::unfinished;
    std::vector<std::string> foreign;
};

// Why `target`'s name gave no address.
std::string address_fault(const Target& target)
{
    return target.status == DnsStatus::none ? "имя не разрешается" : dns_fault(target.status, target.foreign);
}

std::string shown(const Target& target)
{
    return target.srv.target + ":" + std::to_string(target.srv.port) + " (" +
           (target.addresses.empty() ? address_fault(target) : target.addresses.front()) + ")";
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

// What the directory probes of the LDAP servers found, server by server.
struct ServerFindings {
    std::vector<std::string> good;        // directory servers of the platform, with their context
    std::vector<std::string> bad;         // the others, with why
    std::vector<std::string> unmeasured;  // names not looked at in time
};

// Why a directory server that answered is not the platform's: where the
// marker was looked for, and how much of that could be read.
std::string unmarked(const DirectoryProbe& probe)
{
    const std::string where = probe.naming_context.empty() ? "корневой записи" : probe.naming_context;
    const std::string part = probe.contexts > probe.read ? ", прочитаны " + std::to_string(probe.read) + " из " +
                                                               std::to_string(probe.contexts) + " контекстов"
                                                         : std::string();
    return "отвечает, но это не сервер каталога платформы (нет отметки «info: " + std::string(DIRECTORY_MARKER) +
           "» в " + where + part + ")";
}

class Run {
public:
    explicit Run(const CheckRequest& request)
        : request_(request)
        , domain_(lower(request.domain))
        , realm_(upper(domain_))
    {
    }

    CheckReport checks()
    {
        CheckReport report;
        report.checks.push_back(dns_srv());
        report.checks.push_back(realm());
        report.checks.push_back(ipa_server());
        report.checks.push_back(ports());
        report.checks.push_back(clock());
        report.checks.push_back(credentials());
        // A hosts file of blocked names may be large.
        constexpr std::size_t MOST_HOSTS = std::size_t{16} << 20;
        report.checks.push_back(
            check_host_name(request_.host, request_.domain, read_regular_file("/etc/hosts", MOST_HOSTS)));
        report.checks.push_back(check_enrolment(request_.domain, request_.host, read_regular_file(ENROLMENT_FILE)));
        const char* path = std::getenv("PATH");
        report.checks.push_back(check_platform(path ? path : "/usr/local/bin:/usr/bin:/bin"));
        report.server = server_ ? server_->srv.target : "";
        return report;
    }

private:
    // Every DNS question of the run, side by side: the three SRV records and
    // the realm's TXT record at once, and the addresses of each server as
    // soon as an SRV record names it. All within one step.
    void look_up()
    {
        start_directory_library();  // its own wait for the system's resolver overlaps these questions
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
        resolver_.run(deadline_.step());
        kerberos_.insert(kerberos_.end(), kerberos_tcp_.begin(), kerberos_tcp_.end());
        for (std::vector<Target>* list : {&ldap_, &kerberos_})
            for (Target& target : *list) {
                const DnsAnswer<std::string>& known = resolved_[target.srv.target];
                target.status = known.status;
                target.addresses = known.records;
                target.foreign = known.foreign;
            }
    }

    std::string ldap_name() const { return "_ldap._tcp." + domain_; }
    std::string kerberos_udp_name() const { return "_kerberos._udp." + domain_; }
    std::string kerberos_tcp_name() const { return "_kerberos._tcp." + domain_; }
    std::string realm_name() const { return "_kerberos." + domain_; }

    // What the next network step may take, and whether the run's deadline
    // cut it short of its own bound: silence within a cut step proves
    // nothing.
    struct Budget {
        std::chrono::milliseconds limit;
        bool cut;
    };
    Budget budget() const
    {
        const std::chrono::milliseconds limit = deadline_.step();
        return {limit, limit < STEP_LIMIT};
    }

    // How the Kerberos SRV questions ended: as the UDP one did, or as the TCP
    // one did where DNS has no UDP record.
    const SrvReply& kerberos_reply() const
    {
        return kerberos_udp_reply_.status == DnsStatus::none ? kerberos_tcp_reply_ : kerberos_udp_reply_;
    }

    CheckResult dns_srv()
    {
        look_up();
        if (!resolver_.fault().empty()) {
            dns_silent_ = true;  // nothing was asked
            return make("dns-srv", CheckVerdict::failed, "настройки DNS не прочитать: " + resolver_.fault(),
                        "Верните на место " + std::string(RESOLV_CONF) +
                            ", обычный файл, который называет DNS-сервер домена.");
        }
        if (ldap_reply_.status == DnsStatus::silent && kerberos_udp_reply_.status == DnsStatus::silent &&
            kerberos_tcp_reply_.status == DnsStatus::silent) {
            dns_silent_ = true;
            return make("dns-srv", CheckVerdict::failed, "DNS-сервер из /etc/resolv.conf не ответил",
                        DNS_ADVICE);
        }
        if ((ldap_.empty() && ldap_reply_.status == DnsStatus::unfinished) ||
            (kerberos_.empty() && kerberos_reply().status == DnsStatus::unfinished))
            return timed_out("dns-srv", "записи SRV " + ldap_name() + ", " + kerberos_udp_name() + " и " +
                                            kerberos_tcp_name() + ": ");
        if (ldap_.empty() || kerberos_.empty())
            return missing_records();
        return srv_servers();
    }

    // dns-srv when an SRV record gave no server: failed, with why for each.
    CheckResult missing_records() const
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
    CheckResult srv_servers() const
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

    CheckResult realm()
    {
        const std::string name = realm_name();
        if (dns_silent_)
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

    CheckResult ipa_server()
    {
        if (ldap_.empty())
            return make("ipa-server", CheckVerdict::skipped, "серверы LDAP не найдены в DNS");
        ServerFindings found;
        for (Target& target : ldap_)
            look_at(target, found);
        // What was measured is said, whatever the time left unmeasured:
        // skipped only when no server was measured at all.
        if (!server_ && found.bad.empty())
            return timed_out("ipa-server", join(found.unmeasured, ", ") + ": ");
        const std::string not_reached = found.unmeasured.empty()
                                            ? ""
                                            : "; не проверены " + std::to_string(found.unmeasured.size()) + " из " +
                                                  std::to_string(ldap_.size()) + " (время проверки вышло): " +
                                                  join(found.unmeasured, ", ");
        if (!server_)
            return make("ipa-server", CheckVerdict::failed, join(found.bad) + not_reached,
                        "Проверьте, что записи SRV указывают на серверы домена Korvana и что порт LDAP "
                        "(389) на них открыт.");
        if (!found.bad.empty())
            return make("ipa-server", CheckVerdict::warning,
                        "сервер: " + join(found.good, ", ") + "; не отвечают как сервер домена: " + join(found.bad) +
                            not_reached,
                        "Уберите из DNS записи SRV серверов, которых больше нет, или восстановите их.");
        return make("ipa-server", CheckVerdict::ok, "сервер: " + join(found.good, ", ") + not_reached);
    }

    // Looks at one LDAP server of the SRV records, within what is left of
    // the run, and files it in `found`; the first good one becomes server_.
    void look_at(Target& target, ServerFindings& found)
    {
        if (target.addresses.empty() && target.status == DnsStatus::unfinished) {
            found.unmeasured.push_back(target.srv.target);
            return;
        }
        if (target.addresses.empty()) {
            found.bad.push_back(target.srv.target + ": " + address_fault(target));
            return;
        }
        const Budget budget = this->budget();
        if (budget.limit.count() == 0) {
            found.unmeasured.push_back(target.srv.target);
            return;
        }
        const DirectoryProbe probe = probe_directory(target.addresses.front(), target.srv.port, budget.limit);
        if (!probe.answered && probe.timed_out && budget.cut) {
            found.unmeasured.push_back(target.srv.target);
        } else if (!probe.answered) {
            found.bad.push_back(shown(target) + ": " + probe.error);
        } else if (!probe.marked) {
            found.bad.push_back(shown(target) + ": " + unmarked(probe));
        } else {
            found.good.push_back(shown(target) + " (" + probe.naming_context + ")");
            directories_.push_back(&target);
            if (!server_)
                server_ = &target;
        }
    }

    // The server's address for the checks that follow: the directory server
    // found, else the first LDAP server whose name resolves.
    const Target* likely_server() const
    {
        if (server_)
            return server_;
        for (const Target& target : ldap_)
            if (!target.addresses.empty())
                return &target;
        return nullptr;
    }

    CheckResult ports()
    {
        const Target* server = likely_server();
        if (!server)
            return make("ports", CheckVerdict::skipped, "адрес сервера не найден");
        const std::string address = server->addresses.front();
        const std::string where = server->srv.target + " (" + address + ")";
        const Budget budget = this->budget();
        if (budget.limit.count() == 0)
            return timed_out("ports", where + ": ");
        std::vector<PortState> states = probe_ports(address, SERVER_PORTS, budget.limit);
        std::vector<std::string> open, faults, faulty, silent;
        bool measured_fault = false;
        for (const PortState& state : states) {
            const std::string port = std::to_string(state.port);
            switch (state.state) {
            case PortState::open: open.push_back(port); break;
            case PortState::closed: faults.push_back(port + " закрыт"); break;
            case PortState::silent: faults.push_back(port + " не отвечает"); break;
            case PortState::failed: faults.push_back(port + ": " + state.error); break;
            }
            if (state.state == PortState::silent)
                silent.push_back(port);
            if (state.state != PortState::open)
                faulty.push_back(port_name(state.port));
            measured_fault |= state.state == PortState::closed || state.state == PortState::failed;
        }
        const std::string opened = open.empty() ? "" : ": открыты TCP " + join(open, ", ");
        // Silence within less than the step's bound proves nothing.
        if (!measured_fault && !silent.empty() && budget.cut)
            return timed_out("ports", where + opened + "; TCP " + join(silent, ", ") + ": ");
        if (!faults.empty())
            return make("ports", CheckVerdict::failed, where + ": " + join(faults, ", "),
                        "Откройте в межсетевых экранах между машиной и сервером порты TCP " + join(faulty, ", ") +
                            ".");
        return make("ports", CheckVerdict::ok, where + opened);
    }

    // The KDC to ask: the directory server when DNS names it a KDC too, else
    // the first KDC whose name resolves.
    const Target* kdc() const
    {
        if (server_)
            for (const Target& target : kerberos_)
                if (target.srv.target == server_->srv.target && !target.addresses.empty())
                    return &target;
        for (const Target& target : kerberos_)
            if (!target.addresses.empty())
                return &target;
        return nullptr;
    }

    CheckResult clock()
    {
        const Target* target = kdc();
        if (!target)
            return make("clock", CheckVerdict::skipped, "KDC не найден в DNS");
        const std::string where = "KDC " + target->srv.target + " (" + target->addresses.front() + ")";
        const Budget budget = this->budget();
        if (budget.limit.count() == 0)
            return timed_out("clock", where + ": ");
        ClockProbe probe = probe_kdc_clock(realm_, target->addresses.front(), target->srv.port, budget.limit);
        if (probe.state == ClockProbe::silent && budget.cut)
            return timed_out("clock", where + ": ");
        if (probe.state == ClockProbe::silent) {
            kdc_silent_ = true;
            return make("clock", CheckVerdict::failed, where + " не ответил",
                        "Проверьте, что KDC работает и что порт " + std::to_string(target->srv.port) +
                            " (UDP и TCP) открыт.");
        }
        if (probe.state == ClockProbe::failed)
            return make("clock", CheckVerdict::warning, where + ": время KDC не узнать: " + probe.error,
                        "Сверьте часы машины с сервером домена вручную.");
        // Kerberos clients try UDP first: a KDC reached over TCP only costs
        // each of them a wait.
        return clock_verdict(probe.offset, where,
                             probe.tcp_only ? "; по UDP (порт " + std::to_string(target->srv.port) +
                                                  ") KDC не ответил, ответ пришел по TCP"
                                            : "");
    }

    CheckResult credentials()
    {
        if (request_.pc)
            return host_password();
        if (!request_.account)
            return make("credentials", CheckVerdict::skipped, "учетная запись не указана (-u)");
        const std::string who = "учетная запись " + *request_.account;
        if (!request_.password)
            return make("credentials", CheckVerdict::skipped, who + ": " + request_.no_password_reason,
                        "Укажите пароль (-p) или запустите проверку в терминале.");
        const Target* target = kdc();
        if (!target)
            return make("credentials", CheckVerdict::skipped, "KDC не найден в DNS");
        if (kdc_silent_)
            return make("credentials", CheckVerdict::skipped, "KDC не ответил");
        const Budget budget = this->budget();
        if (budget.limit.count() == 0)
            return timed_out("credentials", who + ": ");
        CredentialsProbe probe = check_kdc_credentials(realm_, target->addresses.front(), target->srv.port,
                                                       *request_.account, request_.password->text(), budget.limit);
        if (probe.outcome == CredentialsProbe::silent && budget.cut)
            return timed_out("credentials", who + ": ");
        return credentials_verdict("credentials", probe, who, realm_);
    }

    // credentials with -pc: the one-time password of HOST.DOMAIN's entry,
    // proven by a bind as that entry at the directory servers found, in
    // their order; one that does not answer passes the question on.
    CheckResult host_password()
    {
        const std::string fqdn = request_.host + "." + request_.domain;
        const std::string who = "одноразовый пароль записи узла " + fqdn;
        if (!request_.password)
            return make("credentials", CheckVerdict::skipped, who + ": " + request_.no_password_reason,
                        "Укажите пароль (-p) или запустите проверку в терминале.");
        if (request_.password->empty())
            return make("credentials", CheckVerdict::failed, who + " пуст", new_password_advice(fqdn));
        if (directories_.empty())
            return make("credentials", CheckVerdict::skipped, who + ": сервер каталога платформы не найден");
        const std::string dn = host_entry_dn(fqdn, request_.domain);
        const std::string ca = access(DOMAIN_CA_FILE, F_OK) == 0 ? DOMAIN_CA_FILE : SYSTEM_CA_FILE;
        std::vector<std::string> unanswered;
        std::size_t measured = 0;
        for (const Target* target : directories_) {
            const Budget budget = this->budget();
            if (budget.limit.count() == 0)
                break;
            const HostBind bind = bind_host_entry(target->addresses.front(), target->srv.port, target->srv.target,
                                                  dn, request_.password->text(), ca, budget.limit);
            if (bind.outcome != HostBind::silent && bind.outcome != HostBind::unreachable)
                return host_bind_verdict(bind, who, dn, fqdn, target->srv.target, ca, unanswered);
            unanswered.push_back(shown(*target) + ": " + bind.error);
            measured += bind.outcome == HostBind::unreachable || !budget.cut ? 1 : 0;
        }
        if (measured == 0)
            return timed_out("credentials", who + ": ");
        return make("credentials", CheckVerdict::failed, who + ": серверы каталога не ответили: " + join(unanswered),
                    "Проверьте, что сервер каталога работает и что порт 389 на нем открыт.");
    }

    static std::string new_password_advice(const std::string& fqdn)
    {
        return "Сделайте новый одноразовый пароль на сервере домена: ipa host-mod " + fqdn +
               " --random (записи узла нет: ipa host-add " + fqdn + " --random; у узла уже есть ключи: сначала ipa "
               "host-disable " + fqdn + ").";
    }

    // The credentials verdict on a host bind that `server` answered;
    // `unanswered`: the servers before it that did not.
    static CheckResult host_bind_verdict(const HostBind& bind, const std::string& who, const std::string& dn,
                                         const std::string& fqdn, const std::string& server, const std::string& ca,
                                         const std::vector<std::string>& unanswered)
    {
        const std::string also = unanswered.empty() ? "" : "; не ответили: " + join(unanswered);
        switch (bind.outcome) {
        case HostBind::accepted:
            return make("credentials", CheckVerdict::ok,
                        who + " верен: простой вход в каталог (LDAP с StartTLS) на " + server + " как " + dn +
                            "; вход его не расходует" + also);
        case HostBind::rejected:
            return make("credentials", CheckVerdict::failed,
                        who + " не принят на " + server + " (LDAP invalidCredentials, 49): он неверен или уже "
                              "израсходован (узел получил ключи), или записи " + dn + " нет" + also,
                        new_password_advice(fqdn));
        case HostBind::no_starttls:
            return make("credentials", CheckVerdict::warning,
                        who + " не проверен: " + server + " не дает StartTLS (" + bind.error +
                            "), а пароль открытым текстом по сети не отправляется" + also,
                        "Включите TLS на сервере каталога (StartTLS на порту 389); ввод в домен проверит пароль "
                        "сам.");
        case HostBind::tls_failed:
            return make("credentials", CheckVerdict::warning,
                        who + " не проверен, пароль не отправлен: " + server + ": " + bind.error +
                            " (центры сертификации из " + ca + ")" + also,
                        ca != DOMAIN_CA_FILE ? std::string("Положите сертификат центра сертификации домена (на сервере домена "
                                                 "это ") + DOMAIN_CA_FILE + ") в " + DOMAIN_CA_FILE +
                                         " и повторите проверку."
                                   : std::string("Проверьте, что ") + DOMAIN_CA_FILE +
                                         " — сертификат центра сертификации этого домена и что сертификат "
                                         "сервера выдан на имя " + server + ".");
        default:
            return make("credentials", CheckVerdict::failed, who + ": " + server + ": " + bind.error + also,
                        "Проверьте сервер каталога и повторите проверку.");
        }
    }

    const CheckRequest& request_;
    const std::string domain_;
    const std::string realm_;
    Deadline deadline_;
    Resolver resolver_;
    std::map<std::string, DnsAnswer<std::string>> resolved_;
    std::vector<Target> ldap_, kerberos_, kerberos_tcp_;
    SrvReply ldap_reply_, kerberos_udp_reply_, kerberos_tcp_reply_;
    DnsAnswer<std::string> realm_answer_{DnsStatus::unfinished, {}, {}};
    const Target* server_ = nullptr;
    std::vector<const Target*> directories_;  // the platform's directory servers, in the SRV records' order
    bool dns_silent_ = false;
    bool kdc_silent_ = false;
};

} // namespace

CheckReport run_checks(const CheckRequest& request)
{
    return Run(request).checks();
}
