/*
 * Finds out whether this machine can be taken out of its domain: it reads the enrolment file,
 * proves a Kerberos ticket or an account's password, and tries port 443 of the server. RemovalRun
 * keeps the parsed enrolment and one deadline between these steps; enrolment() has to run first,
 * as the others skip until it has succeeded. The service ticket is fetched in a forked child that
 * reports through a pipe in four lines of text, so that the parent can kill it when the time is
 * up. Separate verdict functions turn raw outcomes into results, which are then written as JSON or
 * as a table.
 */
#include "preflight/removal_check.h"

#include "common/output.h"       // write_all
#include "common/sigchain.h"     // signal_default
#include "common/stop_signals.h"
#include "common/utf8.h"         // message_text
#include "preflight/deadline.h"
#include "preflight/kdc.h"
#include "preflight/kdc_place.h"  // locate_kdc
#include "preflight/ports.h"
#include "preflight/report.h"
#include "preflight/resolver.h"  // first_address
#include "preflight/text.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <krb5/krb5.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

const char TICKET_WAYS_OUT[] =
    "Получите билет учетной записи, которой можно удалять компьютеры домена: kinit УЧЕТНАЯ_ЗАПИСЬ, "
    "или укажите ее программе: korvana-join -i -R -u УЧЕТНАЯ_ЗАПИСЬ.";

namespace {

using Clock = std::chrono::steady_clock;

CheckResult make(const char* id, CheckVerdict verdict, std::string detail, std::string advice = "")
{
    return {id, verdict, std::move(detail), std::move(advice), false};
}

// A check that the run's time did not reach, or cut short: skipped, never failed.
CheckResult unreached(const char* id, const std::string& what)
{
    CheckResult result = make(id, CheckVerdict::skipped, what + "не проверено: время проверки вышло",
                              "Серверы домена отвечали слишком медленно; повторите проверку.");
    // Sets it apart from a check skipped for want of data, which make() alone returns.
    result.unmeasured = true;
    return result;
}

// --- The service ticket, in a child -------------------------------------------------

// The library's text for `code`.
std::string library_text(krb5_context context, krb5_error_code code)
{
    const char* text = krb5_get_error_message(context, code);
    // Copied before the library's string is freed on the next line.
    std::string out = text ? text : "";
    krb5_free_error_message(context, text);
    return out;
}

// What a failed krb5_get_credentials means.
decltype(ServiceTicketProbe::outcome) ticket_outcome(krb5_error_code rc)
{
    switch (rc) {
    case 0: return ServiceTicketProbe::valid;
    // These codes come from the cache, not the KDC: an entry that is not there, a missing cache
    // file, or the end of the cache.
    case KRB5_CC_NOTFOUND:
    case KRB5_FCC_NOFILE:
    case KRB5_CC_END:
        return ServiceTicketProbe::no_ticket;
    case KRB5KRB_AP_ERR_TKT_EXPIRED: return ServiceTicketProbe::expired;
    case KRB5KDC_ERR_S_PRINCIPAL_UNKNOWN: return ServiceTicketProbe::unknown_service;
    case KRB5KRB_AP_ERR_SKEW: return ServiceTicketProbe::clock_skew;
    // Here the library itself gave up on the KDC. probe_service_ticket() reports the same outcome
    // when it has to kill the child, so both kinds of waiting in vain are judged alike.
    case KRB5_KDC_UNREACH: return ServiceTicketProbe::silent;
    default: return ServiceTicketProbe::failed;
    }
}

// The probe itself, with the machine's own Kerberos settings (and the
// caller's KRB5CCNAME and KRB5_CONFIG, as `ipa` sees them).
ServiceTicketProbe ticket_from(const std::string& name, const std::string& service)
{
    // The steps form a chain on rc: each one that matters runs only while rc is 0, and the first
    // failure is the one whose text is reported. The handles start as null, so the clean-up at the
    // end frees just what was made.
    ServiceTicketProbe probe;
    krb5_context context = nullptr;
    if (krb5_init_context(&context) != 0) {
        probe.error = "не удалось подготовить библиотеку Kerberos";
        return probe;
    }
    krb5_ccache cache = nullptr;
    krb5_principal client = nullptr, server = nullptr;
    // An empty name means the default cache, the one KRB5CCNAME or the configuration points to.
    krb5_error_code rc = name.empty() ? krb5_cc_default(context, &cache)
                                      : krb5_cc_resolve(context, name.c_str(), &cache);
    char* text = nullptr;
    // A failure here leaves rc alone: the name serves only the messages, and ticket_verdict() has
    // a general wording for an empty one.
    if (rc == 0 && krb5_cc_get_full_name(context, cache, &text) == 0) {
        probe.cache = text;
        krb5_free_string(context, text);
    }
    // Resolving a file cache does not show that the file exists; reading its principal is the
    // first step that does. Whatever goes wrong here therefore counts as having no ticket.
    if (rc == 0 && (rc = krb5_cc_get_principal(context, cache, &client)) != 0)
        probe.outcome = ServiceTicketProbe::no_ticket;
    if (rc == 0 && krb5_unparse_name(context, client, &text) == 0) {
        probe.client = text;
        krb5_free_unparsed_name(context, text);
    }
    if (rc == 0)
        rc = krb5_parse_name(context, service.c_str(), &server);
    if (rc == 0) {
        // Only borrows client and server, which are freed once below; freeing the contents of
        // wanted as well would free them twice.
        krb5_creds wanted = {};
        wanted.client = client;
        wanted.server = server;
        krb5_creds* got = nullptr;
        // With options 0 the library returns a service ticket already in the cache, or else asks
        // the KDC for one. The call takes no time limit, which is why all this runs in a child
        // that can be killed.
        rc = krb5_get_credentials(context, 0, cache, &wanted, &got);
        probe.outcome = ticket_outcome(rc);
        if (got)
            krb5_free_creds(context, got);
    }
    if (rc != 0)
        probe.error = library_text(context, rc);
    if (server)
        krb5_free_principal(context, server);
    if (client)
        krb5_free_principal(context, client);
    if (cache)
        krb5_cc_close(context, cache);
    // Freed last, since the calls that release the principals and the cache still need it.
    krb5_free_context(context);
    return probe;
}

// One line of the child's report: line ends would split it.
std::string one_line(std::string text)
{
    for (char& c : text)
        if (c == '\n' || c == '\r')
            c = ' ';
    return text;
}

[[noreturn]] void child_probe(int out, const std::string& cache, const std::string& service,
                              std::chrono::milliseconds limit)
{
    // Ended by a stop signal like any program, and by itself should the
    // parent, which kills it at `limit`, be gone first.
    for (int sig : STOP_SIGNALS)
        signal_default(sig);
    // An inherited handler or an ignored SIGALRM would keep the alarm below from ending the child.
    signal_default(SIGALRM);
    sigset_t none;
    sigemptyset(&none);
    // The signal mask is inherited through fork; a signal blocked in the parent would stay pending
    // here and never end the child.
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // The limit is cut to whole seconds before 2 is added: 1500 ms gives 3 s and 5000 ms gives 7
    // s. This is always more than a second past the limit, so the alarm does not get ahead of the
    // parent's kill.
    alarm(static_cast<unsigned>(limit.count() / 1000 + 2));
    const ServiceTicketProbe probe = ticket_from(cache, service);
    // Four lines, each closed by a line end: outcome, cache, client, error. parse_report() reads
    // them by position, so both must change together.
    const std::string report = std::to_string(static_cast<int>(probe.outcome)) + "\n" + one_line(probe.cache) +
                               "\n" + one_line(probe.client) + "\n" + one_line(probe.error) + "\n";
    // _exit skips exit handlers and the flushing of stdio buffers copied from the parent, whose
    // contents would otherwise be written twice.
    _exit(write_all(out, report.data(), report.size()) ? 0 : 1);
}

// Reads `fd` to its end by `end`; false when the time ran out first.
bool read_by(int fd, Clock::time_point end, std::string& out)
{
    char buffer[4096];
    for (;;) {
        // Worked out again on every turn, so signals and partial reads cannot stretch the wait.
        // Less than a whole millisecond left counts as none.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd p = {fd, POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR)
            continue;
        // Covers both a timeout and a poll error; the caller kills the child in either case.
        if (ready <= 0)
            return false;
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        // 0 means that the write end is closed. A read error ends the loop the same way, and
        // parse_report() then judges whatever has arrived.
        if (n <= 0)
            return true;
        // Beyond the cap the data is still read but dropped, so the child does not hang on a full
        // pipe. The last block kept may overshoot: 65535 bytes plus 4096 makes 69631 at most.
        if (out.size() < 65536)
            out.append(buffer, static_cast<std::size_t>(n));
    }
}

// The child's report back in a probe.
ServiceTicketProbe parse_report(const std::string& report)
{
    ServiceTicketProbe probe;
    std::vector<std::string> lines;
    std::size_t at = 0;
    // Only text closed by a line end becomes a line: "3\nA\nB\n\n" gives "3", "A", "B" and an
    // empty fourth, so an empty error text still counts.
    for (std::size_t end; (end = report.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(report.substr(at, end - at));
    // A child that died early leaves fewer than four lines. The digits-only test also keeps out a
    // minus sign, and the bound keeps the number within the enumerators before the cast.
    if (lines.size() != 4 || lines[0].empty() || lines[0].find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(lines[0]) > ServiceTicketProbe::failed) {
        probe.error = "проверка билета завершилась, ничего не сообщив";
        return probe;
    }
    probe.outcome = static_cast<decltype(probe.outcome)>(std::stoi(lines[0]));
    probe.cache = lines[1];
    probe.client = lines[2];
    probe.error = lines[3];
    return probe;
}

// --- The checks --------------------------------------------------------------------

class RemovalRun {
public:
    // The request is held by reference and must outlive the run.
    explicit RemovalRun(const RemovalRequest& request) : request_(request) {}

    CheckResult enrolment()
    {
        CheckResult result = removal_enrolment(read_regular_file(ENROLMENT_FILE), enrolment_);
        // Only an ok opens the way for ticket() and server(). After a failure enrolment_ may still
        // hold part of the data, which enrolled() hands out for the report.
        enrolled_ = result.verdict == CheckVerdict::ok;
        return result;
    }

    // The default cache's service ticket; or, with an account, its
    // password proven (kept in request.keep_in when given, whose service
    // ticket is then proven too).
    CheckResult ticket()
    {
        if (!enrolled_)
            return make("ticket", CheckVerdict::skipped, "нет сведений о домене: файл ввода в домен не прочитан");
        if (request_.account) {
            // Without keep_in the password's proof is the whole answer. With it, a good proof goes
            // on to ask for the service ticket from the cache that was just filled.
            CheckResult proof = password();
            if (proof.verdict != CheckVerdict::ok || request_.keep_in.empty())
                return proof;
        }
        const std::string service = ipa_service(enrolment_);
        const std::chrono::milliseconds step = deadline_.step();
        if (step.count() == 0)
            return unreached("ticket", "билет службы " + service + ": ");
        // With no account and keep_in empty, the empty name makes the probe use the default cache.
        return ticket_verdict(probe_service_ticket(request_.keep_in, service, step), service, step < STEP_LIMIT);
    }

    CheckResult server()
    {
        if (!enrolled_)
            return make("server", CheckVerdict::skipped, "нет сведений о домене: файл ввода в домен не прочитан");
        const std::string& name = enrolment_.server;
        std::string fault;
        const std::string address = first_address(name, deadline_.step(), fault);
        if (address.empty())
            return make("server", CheckVerdict::failed, "сервер имя " + name + fault,
                        "Проверьте DNS и имя сервера (server) в " + std::string(ENROLMENT_FILE) + ".");
        // Asked for again, because finding the address has used some of the time.
        const std::chrono::milliseconds step = deadline_.step();
        const std::string where = "сервер " + name + (name == address ? "" : " (" + address + ")");
        if (step.count() == 0)
            return unreached("server", where + ": ");
        // One port is asked for and one state comes back, so front() is valid.
        const PortState port = probe_ports(address, {443}, step).front();
        const std::string open_advice = "Проверьте, что веб-сервер домена (httpd) работает и что порт 443 открыт "
                                        "между машиной и сервером.";
        switch (port.state) {
        case PortState::open:
            return make("server", CheckVerdict::ok, where + " отвечает на порту 443 (HTTPS), где его спросит ipa");
        case PortState::closed:
            return make("server", CheckVerdict::failed, where + " отклонил соединение на порт 443 (HTTPS)",
                        open_advice);
        // Silence fails the check only after a full step; in a shorter one the server may simply
        // not have had time to answer.
        case PortState::silent:
            if (step < STEP_LIMIT)
                return unreached("server", where + ": ");
            return make("server", CheckVerdict::failed,
                        where + " не ответил на порту 443 (HTTPS) за " + std::to_string(step.count() / 1000) + " с",
                        open_advice);
        case PortState::failed:
            break;
        }
        return make("server", CheckVerdict::failed, where + ", порт 443 (HTTPS): " + port.error, open_advice);
    }

    const Enrolment& enrolled() const { return enrolment_; }

private:
    CheckResult password()
    {
        const std::string who = "учетная запись " + *request_.account;
        // Without keep_in a missing password just leaves the check undone. With it, a ticket was
        // to be put in that cache, so the gap is a failure.
        if (!request_.password)
            return make("ticket", request_.keep_in.empty() ? CheckVerdict::skipped : CheckVerdict::failed,
                        who + ": " + request_.no_password_reason, "Укажите пароль (-p) или запустите программу в терминале.");
        const KdcPlace place = locate_kdc(enrolment_, deadline_);
        if (place.address.empty())
            return make("ticket", CheckVerdict::failed, who + ": KDC не найден: " + place.fault,
                        "Проверьте /etc/krb5.conf и DNS.");
        const std::chrono::milliseconds step = deadline_.step();
        if (step.count() == 0)
            return unreached("ticket", who + ": ");
        // One exchange does two jobs: it proves the password and, when keep_in names a cache,
        // leaves the ticket there for ticket() to use.
        const CredentialsProbe probe = check_kdc_credentials(enrolment_.realm, place.address, place.port,
                                                             *request_.account, request_.password->text(), step,
                                                             request_.keep_in);
        if (probe.outcome == CredentialsProbe::silent && step < STEP_LIMIT)
            return unreached("ticket", who + ": ");
        return credentials_verdict("ticket", probe, who, enrolment_.realm);
    }

    const RemovalRequest& request_;
    // Shared by all the steps of the run, so time spent on the ticket is missing for the server
    // check after it.
    Deadline deadline_;
    Enrolment enrolment_;
    bool enrolled_ = false;
};

} // namespace

std::string ipa_service(const Enrolment& enrolment)
{
    return "HTTP/" + lower(enrolment.server) + "@" + enrolment.realm;
}

ServiceTicketProbe probe_service_ticket(const std::string& cache, const std::string& service,
                                        std::chrono::milliseconds limit)
{
    // Taken before the fork, so that starting the child counts against the limit too.
    const Clock::time_point end = Clock::now() + limit;
    ServiceTicketProbe probe;
    int fds[2];
    // O_CLOEXEC keeps the pipe out of any program started by exec; a copy of the write end held
    // there would delay the end of the report.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        probe.error = std::string("не удалось создать канал: ") + std::strerror(errno);
        return probe;
    }
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        child_probe(fds[1], cache, service, limit);
    }
    // The parent must give up its own write end, or read_by() would never see the end of the pipe
    // and would wait out the limit each time.
    close(fds[1]);
    if (child < 0) {
        probe.error = std::string("не удалось запустить проверку: ") + std::strerror(errno);
        close(fds[0]);
        return probe;
    }
    std::string report;
    const bool ended = read_by(fds[0], end, report);
    close(fds[0]);
    // Has to come before waitpid, which would otherwise block for as long as the library keeps
    // waiting.
    if (!ended)
        kill(child, SIGKILL);
    int status = 0;
    // Collects the child in both cases so that no zombie stays behind. Its exit status is not
    // used: a report that was not written in full is caught by parse_report().
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!ended) {
        probe.outcome = ServiceTicketProbe::silent;
        return probe;
    }
    return parse_report(report);
}

// Writes to `enrolment` only when the file was read; for an absent or unreadable file the caller's
// value stays as it was.
CheckResult removal_enrolment(const FileText& file, Enrolment& enrolment)
{
    const std::string path = ENROLMENT_FILE;
    switch (file.state) {
    case FileText::absent:
        return make("enrolment", CheckVerdict::failed, path + " нет: компьютер не введён в домен, и ipa не знает его сервера",
                    "Выводить нечего. Запись компьютера, если она осталась на сервере, удалите там: "
                    "ipa host-del ИМЯ --updatedns.");
    case FileText::unreadable:
        return make("enrolment", CheckVerdict::failed, "не удалось прочитать " + path + ": " + file.reason,
                    "Проверьте права на " + path + " (обычно 0644, владелец root).");
    case FileText::read:
        break;
    }
    // Stored before it is tested, so an unfinished enrolment can still be shown with the fields it
    // does have.
    enrolment = parse_enrolment(file.text);
    if (enrolment.domain.empty() || enrolment.host.empty() || enrolment.server.empty())
        return make("enrolment", CheckVerdict::failed,
                    path + " не называет домен, имя компьютера или сервер: ввод в домен не закончен",
                    "Выведите компьютер вручную: этапы из man korvana-join (REMOVAL), кроме ipa host_del.");
    return make("enrolment", CheckVerdict::ok,
                "компьютер " + enrolment.host + " введён в домен " + enrolment.domain + ", сервер " + enrolment.server +
                    ", область " + enrolment.realm);
}

// `cut` matters for the silent outcome alone; the others rest on an answer or an error that came
// in time.
CheckResult ticket_verdict(const ServiceTicketProbe& probe, const std::string& service, bool cut)
{
    const std::string cache = probe.cache.empty() ? std::string("кэш учетных данных") : "кэш " + probe.cache;
    const std::string client = probe.client.empty() ? std::string("") : " (билет " + probe.client + ")";
    switch (probe.outcome) {
    case ServiceTicketProbe::valid:
        return make("ticket", CheckVerdict::ok,
                    cache + client + ": билет службы " + service + ", нужный ipa, получен");
    case ServiceTicketProbe::no_ticket:
        return make("ticket", CheckVerdict::failed,
                    cache + ": нет билета Kerberos, а ipa нужен билет службы " + service, TICKET_WAYS_OUT);
    case ServiceTicketProbe::expired:
        return make("ticket", CheckVerdict::failed, cache + client + ": срок действия билета истек", TICKET_WAYS_OUT);
    case ServiceTicketProbe::unknown_service:
        return make("ticket", CheckVerdict::failed, "KDC не знает службу " + service,
                    "Проверьте имя сервера (server) в " + std::string(ENROLMENT_FILE) + ".");
    case ServiceTicketProbe::clock_skew:
        return make("ticket", CheckVerdict::failed, cache + ": KDC отверг запрос из-за расхождения часов",
                    "Настройте синхронизацию времени с сервером домена.");
    case ServiceTicketProbe::silent:
        if (cut)
            return unreached("ticket", "билет службы " + service + ": ");
        return make("ticket", CheckVerdict::failed, cache + ": билет службы " + service + " не получен: KDC не ответил",
                    "Проверьте, что KDC работает и что порт 88 (UDP и TCP) открыт.");
    case ServiceTicketProbe::failed:
        break;
    }
    // Reached by the failed outcome, where the library's own text is the only explanation there
    // is.
    return make("ticket", CheckVerdict::failed, cache + client + ": билет службы " + service + " не получен: " + probe.error,
                TICKET_WAYS_OUT);
}

RemovalReport run_removal_checks(const RemovalRequest& request)
{
    RemovalRun run(request);
    RemovalReport out;
    // enrolment() must be called first, since it fills what the next two read. All three results
    // are reported even when it fails; the other two are then skipped.
    out.report.checks.push_back(run.enrolment());
    out.report.checks.push_back(run.ticket());
    out.report.checks.push_back(run.server());
    out.enrolment = run.enrolled();
    out.report.server = out.enrolment.server;
    return out;
}

// An empty optional means success; otherwise the caller gets the first result that is not ok, and
// a skipped one counts as not proven. The server's port is not tried here.
std::optional<CheckResult> prove_removal_credentials(const RemovalRequest& request)
{
    RemovalRun run(request);
    CheckResult enrolment = run.enrolment();
    if (enrolment.verdict != CheckVerdict::ok)
        return enrolment;
    CheckResult ticket = run.ticket();
    if (ticket.verdict != CheckVerdict::ok)
        return ticket;
    return std::nullopt;
}

std::string removal_json(const RemovalReport& report)
{
    // Turns an empty field into a bare null instead of an empty string, so with no enrolment file
    // the object starts {"domain": null, "host": null.
    auto text_or_null = [](const std::string& value) {
        return value.empty() ? std::string("null") : json_string(value);
    };
    const Enrolment& e = report.enrolment;
    return "{\"domain\": " + text_or_null(e.domain) + ", \"host\": " + text_or_null(e.host) +
           ", \"server\": " + text_or_null(e.server) + ", \"checks\": " + checks_json(report.report.checks) + "}\n";
}

std::string removal_table(const RemovalReport& report)
{
    const Enrolment& e = report.enrolment;
    const std::string heading = "Проверка перед выводом из домена" +
                                (e.domain.empty() ? std::string("") : " " + message_text(e.domain)) + " компьютера " +
                                (e.host.empty() ? std::string("(не в домене)") : message_text(e.host)) + ":\n";
    std::string closing;
    // A failure outranks an unmeasured check: when both are present, the closing line speaks of
    // the errors.
    if (report.report.failed())
        closing = "Итог: вывод из домена не удастся, пока проверки с ошибкой не исправлены.\n";
    else if (report.report.unmeasured() > 0)
        closing = "Итог: ошибок не найдено, но не всё проверено за отведенное время; повторите проверку.\n";
    else
        closing = "Итог: вывод из домена возможен.\n";
    return heading + report_rows(report.report.checks) + closing;
}
