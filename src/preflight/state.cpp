#include "preflight/state.h"

#include "common/journal_fields.h"
#include "common/run_journal.h"
#include "common/utf8.h"  // message_text
#include "preflight/child.h"
#include "preflight/deadline.h"
#include "preflight/kdc.h"
#include "preflight/krb5_conf.h"
#include "preflight/text.h"
#include "preflight/report.h"
#include "preflight/resolver.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <profile.h>
#include <sstream>
#include <sys/wait.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

namespace {

// The whole of a state run.
constexpr std::chrono::milliseconds STATE_LIMIT{15000};

const char KEYTAB_FILE[] = "/etc/krb5.keytab";
const char KRB5_CONF[] = "/etc/krb5.conf";
const char REJOIN[] = "Введите компьютер в домен заново с -f (в роли Ansible: korvana_join_force: true).";

CheckResult make(const char* id, CheckVerdict verdict, std::string detail, std::string advice = "")
{
    return {id, verdict, std::move(detail), std::move(advice)};
}

const CheckResult* find(const std::vector<CheckResult>& checks, const char* id)
{
    for (const CheckResult& check : checks)
        if (check.id == id)
            return &check;
    return nullptr;
}

bool is(const std::vector<CheckResult>& checks, const char* id, CheckVerdict verdict)
{
    const CheckResult* check = find(checks, id);
    return check && check->verdict == verdict;
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(trim(line));
    return lines;
}

std::string last_line(const std::string& text)
{
    std::vector<std::string> lines = lines_of(text);
    for (auto line = lines.rbegin(); line != lines.rend(); ++line)
        if (!line->empty())
            return *line;
    return "";
}

std::string field(const JournalFields& entry, const char* name)
{
    auto found = entry.find(name);
    return found == entry.end() ? "" : found->second;
}

} // namespace

CheckResult judge_enrolment(const FileText& file, Enrolment& enrolment)
{
    const std::string name = ENROLMENT_FILE;
    enrolment = {};
    if (file.state == FileText::absent)
        return make("enrolment", CheckVerdict::failed, "компьютер не введён в домен (" + name + " нет)",
                    "Введите компьютер в домен: korvana-join.");
    if (file.state == FileText::unreadable)
        return make("enrolment", CheckVerdict::warning, "не удалось прочитать " + name + ": " + file.reason,
                    "Проверьте файл от имени root.");
    enrolment = parse_enrolment(file.text);
    if (enrolment.domain.empty() || enrolment.host.empty())
        return make("enrolment", CheckVerdict::warning,
                    name + " есть, но " + (enrolment.domain.empty() ? "домена" : "имени компьютера") +
                        " в нём нет",
                    "Похоже на остаток прежнего ввода: выведите компьютер из домена (korvana-join -i -R) "
                    "или введите заново с -f.");
    return make("enrolment", CheckVerdict::ok,
                "введён в домен " + enrolment.domain + " (область " + enrolment.realm + ") как " + enrolment.host +
                    (enrolment.server.empty() ? "" : ", сервер " + enrolment.server));
}

namespace {

// The items of `items`, separated by commas.
std::string listed(const std::vector<std::string>& items)
{
    std::string out;
    for (const std::string& item : items)
        out += (out.empty() ? "" : ", ") + item;
    return out;
}

// The units that are not enabled (`off`) and those enabled but not active
// (`idle`), each as "unit (what systemctl said)".
struct UnitStates {
    std::vector<std::string> off, idle;
};

// `enabled` and `active`: systemctl's answers, one line per unit of
// `units` in their order; a short answer leaves the rest unanswered.
UnitStates unit_states(const std::vector<std::string>& units, const std::vector<std::string>& enabled,
                       const std::vector<std::string>& active)
{
    auto said = [](const std::vector<std::string>& answers, std::size_t i) {
        return i < answers.size() ? answers[i] : std::string();
    };
    auto named = [](const std::string& unit, const std::string& word) {
        return unit + " (" + (word.empty() ? "нет ответа" : word) + ")";
    };
    UnitStates states;
    for (std::size_t i = 0; i < units.size(); ++i) {
        const std::string on = said(enabled, i), running = said(active, i);
        if (on != "enabled")
            states.off.push_back(named(units[i], on));
        else if (running != "active")
            states.idle.push_back(named(units[i], running));
    }
    return states;
}

} // namespace

CheckResult judge_services(const std::vector<std::string>& units, const std::optional<std::string>& enabled,
                           const std::optional<std::string>& active, const std::string& error)
{
    if (!enabled)
        return make("services", CheckVerdict::warning, "состояние служб не узнать: " + error,
                    "Проверьте службы вручную: systemctl status.");
    const UnitStates states =
        unit_states(units, lines_of(*enabled), active ? lines_of(*active) : std::vector<std::string>{});
    const std::vector<std::string>& off = states.off;
    const std::vector<std::string>& idle = states.idle;
    if (!off.empty())
        return make("services", CheckVerdict::failed,
                    "не включены: " + listed(off) +
                        (idle.empty() ? "" : "; включены, но не работают: " + listed(idle)),
                    "Последний этап ввода не выполнен: введите компьютер в домен снова (korvana-join).");
    if (!idle.empty())
        return make("services", CheckVerdict::warning, "включены, но не работают: " + listed(idle),
                    "Посмотрите, почему служба остановилась: systemctl status, journalctl -u.");
    return make("services", CheckVerdict::ok, "включены и работают: " + listed(units));
}

CheckResult judge_lock(const std::optional<LockHolder>& holder)
{
    if (!holder)
        return make("lock", CheckVerdict::ok, "сейчас не выполняется ни один запуск korvana-join");
    std::string who;
    auto add = [&who](const char* what, const std::string& value) {
        if (!value.empty())
            who += (who.empty() ? "" : ", ") + std::string(what) + " " + value;
    };
    add("процесс", holder->pid);
    add("интерфейс", holder->front_end);
    add("администратор", holder->admin);
    add("с", holder->since);
    add("запуск", holder->run);
    return make("lock", CheckVerdict::warning,
                "выполняется запуск korvana-join" + (who.empty() ? "" : " (" + who + ")"),
                "Дождитесь его окончания; его ход: journalctl -t korvana-join.");
}

bool RunPicker::take(const JournalFields& entry)
{
    const std::string id = field(entry, FIELD_RUN);
    const std::string action = field(entry, FIELD_ACTION);
    if (id.empty() || (action != action_name(Action::join) && action != action_name(Action::remove)))
        return false;
    if (field(entry, FIELD_OUTCOME) == outcome_name(Outcome::refused))
        refused_.insert(id);
    if (refused_.count(id) != 0)
        return false;
    if (run_.empty())
        run_ = id;
    if (id != run_)
        return false;
    started_ = started_ || (entry.count(FIELD_OUTCOME) == 0 && entry.count(FIELD_STAGE) == 0);
    return true;
}

namespace {

// One run's entries, newest first, and what is said of it.
struct RunView {
    const std::string& run;
    const std::vector<const JournalFields*>& entries;
    std::string what;  // "ввод в домен" or "вывод из домена"
    std::string look;  // where its record is
};

// The verdict on a run that recorded no end: still running, or cut off.
CheckResult judge_unended(const RunView& view, bool running, LastRun& last)
{
    // Stages that ended: the newest one tells how far it came.
    for (const JournalFields* entry : view.entries)
        if (last.stage.empty())
            last.stage = field(*entry, FIELD_STAGE);
    if (running)
        return make("last-run", CheckVerdict::ok,
                    view.what + " " + view.run + " выполняется" +
                        (last.stage.empty() ? "" : ", пройден этап " + last.stage));
    last.outcome = outcome_name(Outcome::stopped);
    last.reason = "запуск оборвался, не записав своего окончания (процесс убит или машина выключена)";
    return make("last-run", CheckVerdict::failed,
                "последний " + view.what + " (" + view.run + ") оборвался" +
                    (last.stage.empty() ? " до первого этапа" : " после этапа " + last.stage) +
                    ", не записав своего окончания",
                "Запустите его снова. " + view.look);
}

// The verdict on a run whose end entry `end` says it was stopped.
CheckResult judge_stopped(const RunView& view, const JournalFields& end, LastRun& last)
{
    last.stage = field(end, FIELD_STAGE);
    const std::string signal = field(end, FIELD_SIGNAL);
    last.reason = "прерван" + (signal.empty() ? std::string() : " сигналом " + signal);
    return make("last-run", CheckVerdict::failed,
                "последний " + view.what + " (" + view.run + ") прерван" +
                    (last.stage.empty() ? "" : " на этапе " + last.stage) +
                    (signal.empty() ? "" : " сигналом " + signal),
                "Запустите его снова. " + view.look);
}

// The verdict on a run whose end entry `end` says it failed; the reason
// comes from the failed stage's own entry when there is one.
CheckResult judge_failed(const RunView& view, const JournalFields& end, LastRun& last)
{
    last.stage = field(end, FIELD_FAILED_STAGE);
    const JournalFields* stage = nullptr;
    for (const JournalFields* entry : view.entries)
        if (!stage && !last.stage.empty() && entry != &end && field(*entry, FIELD_STAGE) == last.stage)
            stage = entry;
    const std::string stages = stage ? field(*stage, FIELD_STAGES) : "";
    if (stage)
        last.reason = last_line(field(*stage, FIELD_STDERR));
    if (stage && last.reason.empty())
        last.reason = last_line(field(*stage, FIELD_STDOUT));
    if (last.reason.empty() && !last.stage.empty())
        last.reason = "команда «" + field(end, FIELD_FAILED_COMMAND) + "» завершилась с кодом " +
                      field(end, FIELD_FAILED_STATUS);
    if (last.reason.empty())
        last.reason = field(end, "MESSAGE");
    return make("last-run", CheckVerdict::failed,
                "последний " + view.what + " (" + view.run + ") не удался" +
                    (last.stage.empty() ? "" : " на этапе " + last.stage + (stages.empty() ? "" : " из " + stages)) +
                    ": " + last.reason,
                "Устраните причину и запустите его снова. " + view.look);
}

} // namespace

CheckResult judge_last_run(const std::vector<JournalFields>& newest_first, bool running, LastRun& last)
{
    last = {};
    RunPicker picker;
    std::vector<const JournalFields*> entries;
    for (const JournalFields& entry : newest_first)
        if (picker.take(entry))
            entries.push_back(&entry);
    if (entries.empty())
        return make("last-run", CheckVerdict::ok, "в журнале нет записей о вводе в домен или выводе из него");
    last.run = picker.run();
    last.action = field(*entries.front(), FIELD_ACTION);
    const RunView view = {last.run, entries,
                          last.action == action_name(Action::join) ? "ввод в домен" : "вывод из домена",
                          "Его запись: journalctl " + entry_field(FIELD_RUN, last.run) + "."};
    auto end = std::find_if(entries.begin(), entries.end(), [](const JournalFields* entry) {
        return !field(*entry, FIELD_OUTCOME).empty();
    });
    if (end == entries.end())
        return judge_unended(view, running, last);
    last.outcome = field(**end, FIELD_OUTCOME);
    if (last.outcome == outcome_name(Outcome::success))
        return make("last-run", CheckVerdict::ok,
                    "последний " + view.what + " (" + last.run + ") завершен успешно");
    if (last.outcome == outcome_name(Outcome::stopped))
        return judge_stopped(view, **end, last);
    return judge_failed(view, **end, last);
}

std::string summary_state(const std::vector<CheckResult>& checks)
{
    if (is(checks, "lock", CheckVerdict::warning))
        return "busy";
    if (is(checks, "enrolment", CheckVerdict::failed))
        return "not-joined";
    if (is(checks, "enrolment", CheckVerdict::warning) || is(checks, "keytab", CheckVerdict::failed) ||
        is(checks, "clock", CheckVerdict::failed))
        return "broken";
    if (is(checks, "services", CheckVerdict::failed) || is(checks, "last-run", CheckVerdict::failed))
        return "half-joined";
    return "joined";
}

bool StateReport::failed() const
{
    for (const CheckResult& check : checks)
        if (check.verdict == CheckVerdict::failed)
            return true;
    return false;
}

namespace {

bool literal_address(const std::string& text)
{
    unsigned char buffer[sizeof(in6_addr)];
    return inet_pton(AF_INET, text.c_str(), buffer) == 1 || inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

// Where the KDC `kdc` ("host", "host:port", "[v6]" or "[v6]:port") is,
// its name resolved within a step of `deadline`.
KdcPlace place_of(const std::string& kdc, Deadline& deadline)
{
    KdcPlace place;
    std::string host = kdc, port;
    if (!kdc.empty() && kdc[0] == '[') {
        std::size_t close = kdc.find(']');
        host = kdc.substr(1, close == std::string::npos ? std::string::npos : close - 1);
        if (close != std::string::npos && close + 1 < kdc.size() && kdc[close + 1] == ':')
            port = kdc.substr(close + 2);
    } else if (std::count(kdc.begin(), kdc.end(), ':') == 1) {
        host = kdc.substr(0, kdc.find(':'));
        port = kdc.substr(kdc.find(':') + 1);
    }
    place.name = kdc;
    if (!port.empty()) {
        char* rest = nullptr;
        unsigned long number = std::strtoul(port.c_str(), &rest, 10);
        if (*rest != '\0' || number == 0 || number > 65535) {
            place.fault = "неверный порт в «" + kdc + "»";
            return place;
        }
        place.port = static_cast<std::uint16_t>(number);
    }
    if (literal_address(host)) {
        place.address = host;
        return place;
    }
    Resolver resolver;
    if (!resolver.fault().empty()) {
        place.fault = "имя KDC " + host + " не разрешить: " + resolver.fault();
        return place;
    }
    DnsAnswer<std::string> answer;
    resolver.addresses(host, [&answer](const DnsAnswer<std::string>& got) { answer = got; });
    resolver.run(deadline.step());
    if (answer.records.empty())
        place.fault = "имя KDC " + host + unresolved(answer);
    else
        place.address = answer.records.front();
    return place;
}

} // namespace

KdcPlace locate_kdc(const Enrolment& enrolment, Deadline& deadline)
{
    // Reading local files gets a step too, and at least a second.
    const ConfiguredKdc configured =
        configured_kdc(KRB5_CONF, enrolment.realm, std::max(deadline.step(), std::chrono::milliseconds{1000}));
    KdcPlace place;
    if (!configured.fault.empty()) {
        place.fault = configured.fault;
        place.broken_settings = true;
        return place;
    }
    const std::string kdc = configured.kdc.empty() ? enrolment.server : configured.kdc;
    if (kdc.empty()) {
        place.fault = "ни " + std::string(KRB5_CONF) + ", ни " + ENROLMENT_FILE + " не называют KDC";
        return place;
    }
    return place_of(kdc, deadline);
}

namespace {

class StateRun {
public:
    StateReport run()
    {
        StateReport report;
        report.checks.push_back(judge_enrolment(read_regular_file(ENROLMENT_FILE), report.enrolment));
        const bool enrolled = report.checks.back().verdict == CheckVerdict::ok;
        if (enrolled)
            place_ = locate_kdc(report.enrolment, deadline_);
        report.checks.push_back(enrolled ? keytab(report.enrolment)
                                         : make("keytab", CheckVerdict::skipped, "компьютер не введён в домен"));
        report.checks.push_back(enrolled ? clock(report.enrolment)
                                         : make("clock", CheckVerdict::skipped, "компьютер не введён в домен"));
        report.checks.push_back(enrolled ? services()
                                         : make("services", CheckVerdict::skipped, "компьютер не введён в домен"));
        const std::optional<LockHolder> holder = lock_holder();
        report.checks.push_back(judge_lock(holder));
        report.checks.push_back(last_run(holder.has_value(), report.last_run));
        report.state = summary_state(report.checks);
        return report;
    }

private:
    std::string where() const
    {
        return "KDC " + place_.name + (place_.name == place_.address ? "" : " (" + place_.address + ")");
    }

    CheckResult keytab(const Enrolment& enrolment)
    {
        const std::string principal = "host/" + lower(enrolment.host) + "@" + enrolment.realm;
        FileText opened;
        const int fd = open_regular_file(KEYTAB_FILE, opened);
        if (fd < 0)
            return unopened_keytab(opened, principal);
        CheckResult result = keytab_from(fd, enrolment, principal);
        close(fd);
        return result;
    }

    // The verdict on a keytab that open_regular_file did not open.
    static CheckResult unopened_keytab(const FileText& opened, const std::string& principal)
    {
        const std::string file = KEYTAB_FILE;
        if (opened.state == FileText::absent)
            return make("keytab", CheckVerdict::failed, file + " нет: у компьютера нет ключей " + principal, REJOIN);
        if (opened.error == 0)  // no regular file: a FIFO, a device, a folder
            return make("keytab", CheckVerdict::failed,
                        file + ": " + opened.reason + ", ключей " + principal + " в нём нет",
                        "Удалите его: таблица ключей — обычный файл. " + std::string(REJOIN));
        if (geteuid() != 0)
            return make("keytab", CheckVerdict::skipped,
                        "ключи в " + file + " читает только root (" + opened.reason + ")");
        return make("keytab", CheckVerdict::failed, "не удалось прочитать " + file + ": " + opened.reason,
                    "Проверьте права на " + file + " (владелец root, 0600).");
    }

    // The keytab's keys, open on `fd`, proven at the KDC.
    CheckResult keytab_from(int fd, const Enrolment& enrolment, const std::string& principal)
    {
        if (place_.broken_settings)
            return make("keytab", CheckVerdict::failed, "ключи не проверены: " + place_.fault,
                        "Настройки Kerberos этой машины не прочитать ни одной программе: верните на место "
                        "обычные файлы (" + std::string(KRB5_CONF) + " и то, что он включает). " + REJOIN);
        if (place_.address.empty()) {
            kdc_silent_ = true;
            return make("keytab", CheckVerdict::warning, "ключи не проверены: " + place_.fault,
                        "Проверьте " + std::string(KRB5_CONF) + " и DNS.");
        }
        return judge_keytab(check_kdc_keytab(enrolment.realm, place_.address, place_.port, principal, fd,
                                             deadline_.step()),
                            principal);
    }

    CheckResult judge_keytab(const KeytabProbe& probe, const std::string& principal)
    {
        const std::string file = KEYTAB_FILE;
        const std::string version = " версии " + std::to_string(probe.kvno);
        switch (probe.outcome) {
        case KeytabProbe::valid:
            return make("keytab", CheckVerdict::ok,
                        "ключ " + principal + version + " из " + file + " действует: " + where() + " выдал билет");
        case KeytabProbe::no_keys:
            return make("keytab", CheckVerdict::failed, "в " + file + " нет ключей " + principal, REJOIN);
        case KeytabProbe::unreadable:
            return make("keytab", CheckVerdict::failed, "не удалось прочитать " + file + ": " + probe.error,
                        "Проверьте файл (владелец root, 0600). Если он испорчен: " + std::string(REJOIN));
        case KeytabProbe::locked:
            return make("keytab", CheckVerdict::warning,
                        "ключи не проверены: " + file + " всё это время записывал другой процесс",
                        "Проверьте позже; если так и осталось, найдите процесс: fuser -v " + file + ".");
        case KeytabProbe::key_rejected:
            return make("keytab", CheckVerdict::failed,
                        where() + " отверг ключ " + principal + version + " из " + file +
                            ": у KDC другой ключ компьютера (его перевыпустили: машину переустановили или "
                            "склонировали, или её запись на сервере создана заново)",
                        REJOIN);
        case KeytabProbe::unknown_principal:
            return make("keytab", CheckVerdict::failed,
                        where() + " не знает " + principal + ": записи компьютера на сервере нет", REJOIN);
        case KeytabProbe::clock_skew:
            return make("keytab", CheckVerdict::warning,
                        where() + " отверг запрос из-за расхождения часов: ключи не проверены",
                        "Настройте синхронизацию времени с сервером домена.");
        case KeytabProbe::silent:
            kdc_silent_ = true;
            return make("keytab", CheckVerdict::warning, where() + " не ответил: ключи не проверены",
                        "Проверьте, что KDC работает и что порт " + std::to_string(place_.port) +
                            " (UDP и TCP) открыт.");
        case KeytabProbe::failed:
            break;
        }
        return make("keytab", CheckVerdict::warning, where() + ": ключи не проверены: " + probe.error,
                    "Проверьте ключи вручную: kinit -k.");
    }

    CheckResult clock(const Enrolment& enrolment)
    {
        if (place_.address.empty())
            return make("clock", CheckVerdict::skipped, "адрес KDC не найден: " + place_.fault);
        if (kdc_silent_)
            return make("clock", CheckVerdict::skipped, "KDC не ответил");
        ClockProbe probe = probe_kdc_clock(enrolment.realm, place_.address, place_.port, deadline_.step());
        if (probe.state == ClockProbe::silent)
            return make("clock", CheckVerdict::warning, where() + " не ответил",
                        "Проверьте, что KDC работает и что порт 88 (UDP и TCP) открыт.");
        if (probe.state == ClockProbe::failed)
            return make("clock", CheckVerdict::warning, where() + ": время KDC не узнать: " + probe.error,
                        "Сверьте часы машины с сервером домена вручную.");
        return clock_verdict(probe.offset, where());
    }

    CheckResult services()
    {
        const std::vector<std::string> units = joined_services();
        std::vector<std::string> enabled_argv = {"systemctl", "is-enabled"}, active_argv = {"systemctl", "is-active"};
        enabled_argv.insert(enabled_argv.end(), units.begin(), units.end());
        active_argv.insert(active_argv.end(), units.begin(), units.end());
        std::string error;
        std::optional<std::string> enabled = child_output(enabled_argv, local_step(), error);
        std::optional<std::string> active;
        if (enabled)
            active = child_output(active_argv, local_step(), error);
        return judge_services(units, enabled, active, error);
    }

    // A local command gets a step too, and at least a second even when the
    // network has used the rest.
    std::chrono::milliseconds local_step() const
    {
        return std::max(deadline_.step(), std::chrono::milliseconds{1000});
    }

    // Whether this user may read the system journal: root, or a member of
    // a group that journald lets read it.
    static bool journal_readable()
    {
        if (geteuid() == 0)
            return true;
        std::vector<gid_t> groups(static_cast<std::size_t>(std::max(getgroups(0, nullptr), 0)) + 1);
        int count = getgroups(static_cast<int>(groups.size()), groups.data());
        groups.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
        groups.push_back(getegid());
        for (const char* name : {"systemd-journal", "adm", "wheel"}) {
            const group* entry = getgrnam(name);
            if (!entry)
                continue;
            for (gid_t gid : groups)
                if (gid == entry->gr_gid)
                    return true;
        }
        return false;
    }

    CheckResult last_run(bool running, LastRun& last)
    {
        if (!journal_readable())
            return make("last-run", CheckVerdict::skipped,
                        "системный журнал читают только root и группы systemd-journal и adm");
        sd_journal* journal = nullptr;
        int rc = sd_journal_open(&journal, SD_JOURNAL_LOCAL_ONLY | SD_JOURNAL_SYSTEM);
        if (rc < 0)
            return make("last-run", CheckVerdict::skipped,
                        std::string("системный журнал не открыть: ") + std::strerror(-rc));
        const std::string ours = entry_field("SYSLOG_IDENTIFIER", RECORD_IDENTIFIER);
        const std::string joins = entry_field(FIELD_ACTION, action_name(Action::join));
        const std::string removals = entry_field(FIELD_ACTION, action_name(Action::remove));
        sd_journal_add_match(journal, ours.c_str(), 0);
        // Any local user may send entries of this shape; only root's are
        // korvana-join's (journald sets _UID itself, so it cannot be forged).
        sd_journal_add_match(journal, "_UID=0", 0);
        sd_journal_add_match(journal, joins.c_str(), 0);
        sd_journal_add_match(journal, removals.c_str(), 0);
        // Enough for the longest run (ten stages and its start and end) and
        // many refused ones after it; a journal of years is not walked.
        constexpr int MOST = 2000;
        // Only the picked run's entries are kept: those of refused and
        // older runs, whatever their size, are not.
        std::vector<JournalFields> entries;
        RunPicker picker;
        sd_journal_seek_tail(journal);
        for (int n = 0; n < MOST && sd_journal_previous(journal) > 0; ++n) {
            JournalFields entry = entry_at(journal);
            if (!picker.take(entry))
                continue;
            entries.push_back(std::move(entry));
            // Once the newest run that was not refused has shown its start,
            // nothing older matters.
            if (n > 0 && picker.started())
                break;
        }
        sd_journal_close(journal);
        CheckResult result = judge_last_run(entries, running, last);
        result.detail = message_text(result.detail);  // journal text: any bytes
        last.reason = message_text(last.reason);
        return result;
    }

    // The fields that the last run's verdict reads, of the entry at which
    // `journal` stands.
    static JournalFields entry_at(sd_journal* journal)
    {
        static const char* const NAMES[] = {
            FIELD_RUN,           FIELD_ACTION,         FIELD_OUTCOME,       FIELD_STAGE,
            FIELD_STAGES,        FIELD_FAILED_STAGE,   FIELD_FAILED_COMMAND, FIELD_FAILED_STATUS,
            FIELD_SIGNAL,        FIELD_STDERR,         FIELD_STDOUT,        "MESSAGE",
        };
        JournalFields entry;
        for (const char* name : NAMES) {
            const void* data = nullptr;
            std::size_t length = 0;
            if (sd_journal_get_data(journal, name, &data, &length) < 0)
                continue;
            const std::size_t skip = std::strlen(name) + 1;  // "NAME="
            if (length >= skip)
                entry[name].assign(static_cast<const char*>(data) + skip, length - skip);
        }
        return entry;
    }

    Deadline deadline_{STATE_LIMIT};
    KdcPlace place_;
    bool kdc_silent_ = false;
};

} // namespace

StateReport run_state()
{
    return StateRun().run();
}

std::string state_json(const StateReport& report)
{
    const bool enrolled = !report.enrolment.domain.empty();
    auto text_or_null = [&](const std::string& value) {
        return enrolled && !value.empty() ? json_string(value) : std::string("null");
    };
    std::string out = "{\"state\": " + json_string(report.state) + ", \"domain\": " +
                      text_or_null(report.enrolment.domain) + ", \"host\": " + text_or_null(report.enrolment.host) +
                      ", \"server\": " + text_or_null(report.enrolment.server) + ", \"checks\": [";
    const char* separator = "";
    for (const CheckResult& check : report.checks) {
        out += separator;
        out += "{\"id\": " + json_string(check.id) + ", \"verdict\": \"" + verdict_name(check.verdict) +
               "\", \"detail\": " + json_string(check.detail) + ", \"advice\": " + json_string(check.advice);
        if (check.id == "last-run" && !report.last_run.run.empty()) {
            const LastRun& last = report.last_run;
            out += ", \"run\": " + json_string(last.run) + ", \"action\": " + json_string(last.action) +
                   ", \"outcome\": " + json_string(last.outcome) + ", \"stage\": " +
                   (!last.stage.empty() && last.stage.find_first_not_of("0123456789") == std::string::npos
                        ? last.stage
                        : std::string("null")) + ", \"reason\": " + json_string(last.reason);
        }
        out += "}";
        separator = ", ";
    }
    return out + "]}\n";
}

std::string state_table(const StateReport& report)
{
    CheckReport plain;
    plain.checks = report.checks;
    const Enrolment& e = report.enrolment;
    std::string table = report_table(plain, e.domain.empty() ? "—" : e.domain, e.host.empty() ? "—" : e.host);
    // The pre-flight's heading and closing line speak of a join to come.
    std::size_t first = table.find('\n');
    std::size_t last = table.rfind("Итог:");
    std::string rows = table.substr(first + 1, last == std::string::npos ? std::string::npos : last - first - 1);
    return "Состояние компьютера " + (e.host.empty() ? std::string("(не в домене)") : e.host) +
           (e.domain.empty() ? "" : " в домене " + e.domain) + ":\n" + rows + "Итог: " + report.state + "\n";
}
