/*
 * Runs the pre-join checks one after another on a single Run object and gathers their results in a
 * CheckReport. The DNS look-up comes first, because the LDAP and KDC targets it finds feed the
 * network checks. The directory check leaves behind the first marked server and a list of such
 * servers, which the port, clock and credentials checks build on; the clock check in turn tells
 * the credentials check when the KDC was silent. Network steps draw on one shared deadline, so a
 * slow early step leaves less for later ones. The host name, enrolment and platform checks use
 * local data and none of that state.
 */
#include "preflight/preflight.h"

#include "preflight/deadline.h"
#include "preflight/directory.h"
#include "preflight/domain_dns.h"
#include "preflight/kdc.h"
#include "preflight/local_checks.h"
#include "preflight/text.h"
#include "preflight/ports.h"

#include <cstdlib>
#include <unistd.h>

namespace {

CheckResult make(const char* id, CheckVerdict verdict, std::string detail, std::string advice = "")
{
    return {id, verdict, std::move(detail), std::move(advice), false};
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
    // Without a naming context there is no subtree to name, so the text points at the root entry.
    const std::string where = probe.naming_context.empty() ? "корневой записи" : probe.naming_context;
    // Added only when some contexts stayed unread: contexts 3 and read 1 give "1 of 3", while 3
    // and 3 add nothing.
    const std::string part = probe.contexts > probe.read ? ", прочитаны " + std::to_string(probe.read) + " из " +
                                                               std::to_string(probe.contexts) + " контекстов"
                                                         : std::string();
    return "отвечает, но это не сервер каталога платформы (нет отметки «info: " + std::string(DIRECTORY_MARKER) +
           "» в " + where + part + ")";
}

// Carries what one check learns to the next. It serves one call of checks(), since its list and
// flag are filled but not reset. The Target pointers it keeps lead into the lists held by dns_, so
// they are good only while the Run lives and those lists stay unchanged.
class Run {
public:
    // The request is kept by reference and must outlive the Run; run_checks uses the Run up within
    // one expression.
    explicit Run(const CheckRequest& request)
        : request_(request)
        , realm_(upper(request.domain))
        , dns_(lower(request.domain), realm_)
    {
    }

    // The order of calls is binding. look_up() fills the targets, ipa_server() sets server_ and
    // directories_ before the three checks after it read them, and clock() sets kdc_silent_ before
    // credentials() tests it.
    CheckReport checks()
    {
        CheckReport report;
        start_directory_library();  // its own wait for the system's resolver overlaps the DNS questions
        // The whole look-up gets one step. A name it did not get to is marked unfinished, which
        // look_at() files as unmeasured instead of as a fault.
        dns_.look_up(deadline_.step());
        report.checks.push_back(dns_.dns_srv());
        report.checks.push_back(dns_.realm());
        report.checks.push_back(ipa_server());
        report.checks.push_back(ports());
        report.checks.push_back(clock());
        report.checks.push_back(credentials());
        // A hosts file of blocked names may be large.
        constexpr std::size_t MOST_HOSTS = std::size_t{16} << 20;
        // The cap is 16 << 20, that is 16777216 bytes or 16 MiB.
        report.checks.push_back(
            check_host_name(request_.host, request_.domain, read_regular_file("/etc/hosts", MOST_HOSTS)));
        report.checks.push_back(check_enrolment(request_.domain, request_.host, read_regular_file(ENROLMENT_FILE)));
        // getenv gives null when PATH is unset, and the fallback list stands in then; a PATH that
        // is set but empty is passed on as it is.
        const char* path = std::getenv("PATH");
        report.checks.push_back(check_platform(path ? path : "/usr/local/bin:/usr/bin:/bin"));
        // Stays empty when no marked directory server was found, even if ports() went on with a
        // fallback address.
        report.server = server_ ? server_->srv.target : "";
        return report;
    }

private:
    // What the next network step may take, and whether the run's deadline
    // cut it short of its own bound: silence within a cut step proves
    // nothing.
    struct Budget {
        std::chrono::milliseconds limit;
        bool cut;
    };
    // If STEP_LIMIT were 5000 ms and 3000 ms were left, this would give limit 3000 and cut true. A
    // limit of 0 means the time is used up, and callers test for that before they start a probe.
    Budget budget() const
    {
        const std::chrono::milliseconds limit = deadline_.step();
        return {limit, limit < STEP_LIMIT};
    }

    CheckResult ipa_server()
    {
        if (dns_.ldap().empty())
            return make("ipa-server", CheckVerdict::skipped, "серверы LDAP не найдены в DNS");
        ServerFindings found;
        // The loop goes on after the first good server: further good ones are needed in
        // directories_, and bad ones lower the verdict to a warning.
        for (const Target& target : dns_.ldap())
            look_at(target, found);
        // What was measured is said, whatever the time left unmeasured:
        // skipped only when no server was measured at all.
        if (!server_ && found.bad.empty())
            return timed_out("ipa-server", join(found.unmeasured, ", ") + ": ");
        // With three servers and one not reached this reads "1 of 3" and its name. It is added to
        // each verdict below, so even an ok can mention servers nobody looked at.
        const std::string not_reached = found.unmeasured.empty()
                                            ? ""
                                            : "; не проверены " + std::to_string(found.unmeasured.size()) + " из " +
                                                  std::to_string(dns_.ldap().size()) + " (время проверки вышло): " +
                                                  join(found.unmeasured, ", ");
        // At least one server is in found.bad here, since the case with neither a good nor a bad
        // one has returned above.
        if (!server_)
            return make("ipa-server", CheckVerdict::failed, join(found.bad) + not_reached,
                        "Проверьте, что записи SRV указывают на серверы домена Korvana и что порт LDAP "
                        "(389) на них открыт.");
        // A good server exists at this point, so the faults of the others only warn.
        if (!found.bad.empty())
            return make("ipa-server", CheckVerdict::warning,
                        "сервер: " + join(found.good, ", ") + "; не отвечают как сервер домена: " + join(found.bad) +
                            not_reached,
                        "Уберите из DNS записи SRV серверов, которых больше нет, или восстановите их.");
        return make("ipa-server", CheckVerdict::ok, "сервер: " + join(found.good, ", ") + not_reached);
    }

    // Looks at one LDAP server of the SRV records, within what is left of
    // the run, and files it in `found`; the first good one becomes server_.
    void look_at(const Target& target, ServerFindings& found)
    {
        // Must come before the plain test for no addresses, which would file a name whose look-up
        // merely ran out of time as bad.
        if (target.addresses.empty() && target.status == DnsStatus::unfinished) {
            found.unmeasured.push_back(target.srv.target);
            return;
        }
        if (target.addresses.empty()) {
            found.bad.push_back(target.srv.target + ": " + address_fault(target));
            return;
        }
        // Asked anew for every server, because the probe before it has used up part of the run's
        // time.
        const Budget budget = this->budget();
        if (budget.limit.count() == 0) {
            found.unmeasured.push_back(target.srv.target);
            return;
        }
        // Only the first address is tried, on the port the SRV record gives.
        const DirectoryProbe probe = probe_directory(target.addresses.front(), target.srv.port, budget.limit);
        // A timeout is unmeasured only in a cut step. A timeout over the full step, or an error of
        // another kind, falls to the next branch and counts as a fault.
        if (!probe.answered && probe.timed_out && budget.cut) {
            found.unmeasured.push_back(target.srv.target);
        } else if (!probe.answered) {
            found.bad.push_back(shown(target) + ": " + probe.error);
        } else if (!probe.marked) {
            found.bad.push_back(shown(target) + ": " + unmarked(probe));
        } else {
            found.good.push_back(shown(target) + " (" + probe.naming_context + ")");
            directories_.push_back(&target);
            // The first good server wins, so server_ is the same target as directories_.front().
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
        // The fallback lets the ports be tried even when no directory server answered, which is
        // when a closed port is worth naming.
        for (const Target& target : dns_.ldap())
            if (!target.addresses.empty())
                return &target;
        return nullptr;
    }

    CheckResult ports()
    {
        const Target* server = likely_server();
        if (!server)
            return make("ports", CheckVerdict::skipped, "адрес сервера не найден");
        // front() has an element: look_at() turns away targets without addresses before server_
        // can be set, and the fallback loop asks for one too.
        const std::string address = server->addresses.front();
        const std::string where = server->srv.target + " (" + address + ")";
        const Budget budget = this->budget();
        if (budget.limit.count() == 0)
            return timed_out("ports", where + ": ");
        return ports_verdict(where, probe_ports(address, SERVER_PORTS, budget.limit), budget.cut);
    }

    // The KDC to ask: the directory server when DNS names it a KDC too, else
    // the first KDC whose name resolves.
    const Target* kdc() const
    {
        // Staying on the directory server's host keeps the checks on one machine where DNS allows
        // it. A KDC entry of that name without an address is passed over.
        if (server_)
            for (const Target& target : dns_.kerberos())
                if (target.srv.target == server_->srv.target && !target.addresses.empty())
                    return &target;
        for (const Target& target : dns_.kerberos())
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
        // Tested before the plain silent case. It leaves kdc_silent_ false, so credentials() may
        // still try the KDC if time remains.
        if (probe.state == ClockProbe::silent && budget.cut)
            return timed_out("clock", where + ": ");
        if (probe.state == ClockProbe::silent) {
            // Saves credentials() a second full wait: kdc() picks the same target there, as
            // server_ does not change in between.
            kdc_silent_ = true;
            return make("clock", CheckVerdict::failed, where + " не ответил",
                        "Проверьте, что KDC работает и что порт " + std::to_string(target->srv.port) +
                            " (UDP и TCP) открыт.");
        }
        // No offset was measured, so nothing is known against the clock and the check only warns.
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

    // Tests what needs no network first and returns at the first gap, so the account and password
    // are dereferenced only once they are known to be set. With -pc there is no account to ask the
    // KDC about, and host_password() takes over.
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
        // Silence over a full step goes on to credentials_verdict() with the other outcomes.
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
        // Stopped before any bind: in LDAP a simple bind with a name and an empty password is an
        // unauthenticated bind, whose success would prove nothing.
        if (request_.password->empty())
            return make("credentials", CheckVerdict::failed, who + " пуст", new_password_advice(fqdn));
        if (directories_.empty())
            return make("credentials", CheckVerdict::skipped, who + ": сервер каталога платформы не найден");
        const std::string dn = host_entry_dn(fqdn, request_.domain);
        // F_OK asks only whether the file exists, not whether it can be read or parsed.
        const std::string ca = access(DOMAIN_CA_FILE, F_OK) == 0 ? DOMAIN_CA_FILE : SYSTEM_CA_FILE;
        std::vector<std::string> unanswered;
        std::size_t measured = 0;
        for (const Target* target : directories_) {
            const Budget budget = this->budget();
            // The servers left over are not asked; whether this ends as failed or as timed out
            // depends on what was measured before.
            if (budget.limit.count() == 0)
                break;
            const HostBind bind = bind_host_entry(target->addresses.front(), target->srv.port, target->srv.target,
                                                  dn, request_.password->text(), ca, budget.limit);
            // Any other outcome settles the question at this server, a missing StartTLS or a TLS
            // failure included; later servers are not asked then.
            if (bind.outcome != HostBind::silent && bind.outcome != HostBind::unreachable)
                return host_bind_verdict(bind, who, dn, fqdn, target->srv.target, ca, unanswered);
            unanswered.push_back(shown(*target) + ": " + bind.error);
            // Counts the tries that prove something: an unreachable server in any step, a silent
            // one only in a full step. With one server silent for a full step and the next silent
            // in a cut one, measured is 1 and the check fails, naming both.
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
        // host_password() keeps silent and unreachable to itself, so the default branch is for the
        // outcomes left over.
        switch (bind.outcome) {
        case HostBind::accepted:
            return make("credentials", CheckVerdict::ok,
                        who + " верен: простой вход в каталог (LDAP с StartTLS) на " + server + " как " + dn +
                            "; вход его не расходует" + also);
        // A directory gives code 49 for a wrong password and commonly for a missing entry too, so
        // the text lists the possible causes instead of choosing one.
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
        // A warning, not a failure, since the password was never tried. The advice depends on the
        // CA file used: with the system's bundle, install the domain's CA; with the domain's own
        // file, check that file and the name in the server's certificate.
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
    // Must stay declared before dns_, which takes it in its constructor: members are initialised
    // in the order of declaration.
    const std::string realm_;
    Deadline deadline_;
    DomainDns dns_;
    const Target* server_ = nullptr;
    std::vector<const Target*> directories_;  // the platform's directory servers, in the SRV records' order
    bool kdc_silent_ = false;
};

} // namespace

CheckReport run_checks(const CheckRequest& request)
{
    return Run(request).checks();
}
