/*
 * Turns what is known of this machine alone into verdicts, each with a detail and, where something
 * can be done, advice in Russian. The host name, enrolment and lock checks work on values the
 * caller has already read; the platform check looks at the disk itself, below a given root. Each
 * check tests the conditions that rule the rest out first and returns at once, so later lines may
 * rely on what earlier ones excluded. Names are compared without regard to ASCII case throughout,
 * and the helpers report a fault as text, with "" meaning none.
 */
#include "preflight/local_checks.h"

#include "domain_install/stage_names.h"
#include "preflight/text.h"

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

// Used here to name the file in messages; its contents reach the checks as a FileText.
const char ENROLMENT_FILE[] = "/etc/ipa/default.conf";

namespace {

// "PC.Example.Test" equals "pc.example.test", but a final dot counts: "example.test." is another
// name.
bool same_name(const std::string& a, const std::string& b)
{
    return lower(a) == lower(b);
}

// Why `label` cannot be a DNS label, or "" when it can.
std::string label_fault(const std::string& label)
{
    // Also what a leading or final dot gives, so a full name written with the root's dot
    // ("pc.example.test.") is refused. The test comes first because front() and back() below need
    // a non-empty label.
    if (label.empty())
        return "пустая часть имени (две точки подряд или точка с краю)";
    // DNS's limit for one label, which is counted in bytes, as size() does.
    if (label.size() > 63)
        return "часть «" + label + "» длиннее 63 знаков";
    // The unsigned type matters: isalnum() is undefined for negative values. The bound of 0x80
    // keeps out bytes that a one-byte locale would take for letters. An underscore is refused too.
    for (unsigned char c : label)
        if (!(std::isalnum(c) && c < 0x80) && c != '-')
            return "часть «" + label + "» содержит недопустимый знак (допустимы латинские буквы, цифры и дефис)";
    if (label.front() == '-' || label.back() == '-')
        return "часть «" + label + "» начинается или кончается дефисом";
    return "";
}

// Takes a numeric address; inet_pton() refuses a host name, which therefore counts as no loopback
// address.
bool loopback_address(const std::string& text)
{
    in_addr v4;
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6;
    if (inet_pton(AF_INET6, text.c_str(), &v6) == 1)
        return IN6_IS_ADDR_LOOPBACK(&v6) ||
               (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
    return false;
}

// The loopback address that `hosts` gives one of `names`, or "".
std::string loopback_mapping(const std::string& hosts, const std::vector<std::string>& names)
{
    std::istringstream lines(hosts);
    std::string line;
    while (std::getline(lines, line)) {
        // With no '#', find() gives npos and the whole line stays.
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::string address, name;
        // A blank or comment-only line has no first word and is passed over here, as is a line
        // with any other address.
        if (!(words >> address) || !loopback_address(address))
            continue;
        while (words >> name)
            for (const std::string& wanted : names)
                if (same_name(name, wanted))
                    return address.append(" ").append(name);
    }
    return "";
}

CheckResult result(const char* id, CheckVerdict verdict, std::string detail, std::string advice = "")
{
    return {id, verdict, std::move(detail), std::move(advice)};
}

// Why `full` (a dotted name) cannot be a DNS name, by its first label that
// cannot be a DNS label; "" when every one can.
std::string name_fault(const std::string& full)
{
    // Walks the labels from left to right. For "pc.example", the first is "pc" (start 0, dot 2),
    // the next starts at 3 and has no dot after it, so its verdict ends the loop. A final dot
    // leaves start at the string's end, where substr() gives an empty label rather than throwing.
    for (std::size_t start = 0;;) {
        const std::size_t dot = full.find('.', start);
        // For the last label dot is npos; the count is then still far beyond the string, and
        // substr() cuts it to what is left.
        std::string fault = label_fault(full.substr(start, dot - start));
        if (!fault.empty() || dot == std::string::npos)
            return fault;
        start = dot + 1;
    }
}

// The verdict on a host name that can be joined: what in `host` (its full
// name `full`) or in /etc/hosts (`hosts`) is worth a warning, else ok.
CheckResult host_name_warnings(const char* id, const std::string& host, const std::string& full,
                               const FileText& hosts)
{
    // Filled in pairs: each warning needs its advice at the same index, since the loop at the end
    // joins both by one counter.
    std::vector<std::string> warnings, advice;
    if (lower(host) != host) {
        warnings.push_back("в имени «" + host + "» есть заглавные буквы, в домене оно будет «" +
                           lower(full) + "»");
        advice.push_back("Лучше укажите имя строчными буквами (-d " + lower(host) + ").");
    }
    // Both the short and the full name are looked for, as a hosts line may carry either. Text is
    // searched only when the file was really read.
    const std::string mapping = hosts.state == FileText::read ? loopback_mapping(hosts.text, {host, full}) : "";
    if (hosts.state == FileText::unreadable) {
        warnings.push_back("/etc/hosts не прочитать: " + hosts.reason);
        advice.push_back("Верните на место /etc/hosts, обычный файл: без него имена этой машины "
                         "не разрешаются как надо.");
    }
    if (!mapping.empty()) {
        warnings.push_back("/etc/hosts отдаёт имени петлевой адрес: «" + mapping + "»");
        advice.push_back("Уберите имя из строки петлевого адреса в /etc/hosts или укажите в ней "
                         "настоящий адрес машины.");
    }
    if (warnings.empty())
        return result(id, CheckVerdict::ok, "имя «" + full + "» допустимо");
    std::string detail, todo;
    for (std::size_t i = 0; i < warnings.size(); ++i) {
        detail += (i ? "; " : "") + warnings[i];
        todo += (i ? " " : "") + advice[i];
    }
    return result(id, CheckVerdict::warning, detail, todo);
}

} // namespace

// Keys count only inside [global], so those before the first section header are ignored, as are
// unknown ones. Section and key names are taken in any case, and a key given twice keeps its last
// value.
Enrolment parse_enrolment(const std::string& text)
{
    Enrolment enrolment;
    std::string section, line;
    std::istringstream lines(text);
    while (std::getline(lines, line)) {
        line = trim(line);
        if (line.empty() || line[0] == '#' || line[0] == ';')
            continue;
        // One character cannot be both brackets, so the line has at least two and size() - 2 does
        // not wrap; "[]" gives an empty section name.
        if (line.front() == '[' && line.back() == ']') {
            section = lower(trim(line.substr(1, line.size() - 2)));
            continue;
        }
        const std::size_t equals = line.find('=');
        if (section != "global" || equals == std::string::npos)
            continue;
        // Split at the first '=', so a value may hold further ones: "server = a=b" gives "a=b".
        const std::string key = lower(trim(line.substr(0, equals))), value = trim(line.substr(equals + 1));
        if (key == "domain")
            enrolment.domain = value;
        else if (key == "realm")
            enrolment.realm = value;
        else if (key == "host")
            enrolment.host = value;
        else if (key == "server")
            enrolment.server = value;
    }
    // By Kerberos custom the realm is the domain in capitals: "example.test" gives "EXAMPLE.TEST".
    // With no domain either, it stays empty.
    if (enrolment.realm.empty())
        enrolment.realm = upper(enrolment.domain);
    return enrolment;
}

// The particular mistakes are tested before the general DNS rules, so that the advice fits them.
// The first failure ends the check; warnings are gathered only for a name that passed everything.
CheckResult check_host_name(const std::string& host, const std::string& domain, const FileText& hosts)
{
    const char* id = "host-name";
    const std::string full = host + "." + domain;
    const std::string fix = "Укажите короткое имя компьютера (-d) из латинских букв, цифр и дефисов.";
    if (host.empty())
        return result(id, CheckVerdict::failed, "имя компьютера пустое", fix);
    if (same_name(host, "localhost") || same_name(host, "localhost.localdomain"))
        return result(id, CheckVerdict::failed,
                      "имя компьютера «" + host + "» — имя петлевого адреса, не имя машины", fix);
    const std::string suffix = "." + lower(domain);
    // For host "pc.example.test" and domain "example.test" the suffix has 13 characters and the
    // host 15, so the comparison starts at 2 and the advice is "pc". The strict size test keeps
    // the subtraction from wrapping and leaves at least one character to advise. lower() keeps the
    // length, so the offsets fit the host as written.
    if (lower(host).size() > suffix.size() &&
        lower(host).compare(host.size() - suffix.size(), suffix.size(), suffix) == 0)
        return result(id, CheckVerdict::failed,
                      "имя «" + host + "» уже содержит домен: получилось бы «" + full + "»",
                      "Укажите короткое имя (-d " + host.substr(0, host.size() - suffix.size()) + ").");
    // The joined name is checked, so a bad domain fails here too, and an empty one does by leaving
    // a final dot. A host with dots of its own passes if each label does.
    const std::string fault = name_fault(full);
    if (!fault.empty())
        return result(id, CheckVerdict::failed,
                      std::string("имя «").append(full).append("» недопустимо: ").append(fault), fix);
    // The limit covers host, dot and domain together: "pc" in "example.test" counts 15.
    if (full.size() > MAX_FULL_HOST_NAME)
        return result(id, CheckVerdict::failed,
                      "полное имя «" + full + "» длиннее " + std::to_string(MAX_FULL_HOST_NAME) +
                          " знаков (" + std::to_string(full.size()) + ")",
                      "Укажите более короткое имя компьютера (-d).");
    return host_name_warnings(id, host, full, hosts);
}

// Judges the file with a join in view, so its absence is the good case; judge_enrolment(), which
// asks whether the machine is enrolled, fails on the same state.
CheckResult check_enrolment(const std::string& domain, const std::string& host,
                            const FileText& default_conf)
{
    const char* id = "enrolment";
    const std::string file = ENROLMENT_FILE;
    if (default_conf.state == FileText::absent)
        return result(id, CheckVerdict::ok, "компьютер не введён в домен (" + file + " нет)");
    if (default_conf.state == FileText::unreadable)
        return result(id, CheckVerdict::warning,
                      "не удалось прочитать " + file + ": " + default_conf.reason,
                      "Проверьте файл от имени root; если машина в домене, выведите её "
                      "(korvana-join -i -R) или вводите с -f.");
    const Enrolment enrolled = parse_enrolment(default_conf.text);
    if (enrolled.domain.empty())
        return result(id, CheckVerdict::warning, file + " есть, но домена в нём нет",
                      "Похоже на остаток прежнего ввода: выведите машину из домена (korvana-join -i -R) "
                      "или вводите с -f.");
    const std::string full = host + "." + domain;
    // The domain is compared before the host, so a differing host below means another name in the
    // same domain.
    if (!same_name(enrolled.domain, domain))
        return result(id, CheckVerdict::failed,
                      "компьютер уже введён в другой домен: " + enrolled.domain +
                          (enrolled.host.empty() ? "" : " (как " + enrolled.host + ")"),
                      "Сначала выведите его из домена " + enrolled.domain + ": korvana-join -i -R.");
    // A file without a host is no mismatch: it falls through to the warning below, which then
    // shows the name now asked for.
    if (!enrolled.host.empty() && !same_name(enrolled.host, full))
        return result(id, CheckVerdict::failed,
                      "компьютер уже введён в этот домен под другим именем: " + enrolled.host,
                      "Выведите его из домена (korvana-join -i -R) или вводите под прежним именем.");
    return result(id, CheckVerdict::warning, "компьютер уже введён в этот домен как " +
                                                 (enrolled.host.empty() ? full : enrolled.host),
                  "Повторный ввод заменит прежнюю регистрацию: запустите korvana-join с -f.");
}

bool enrolled_as(const Enrolment& enrolment, const std::string& domain, const std::string& host)
{
    // The emptiness tests are needed because same_name() holds for two empty texts: a file without
    // a domain would otherwise match an empty `domain`.
    return !enrolment.domain.empty() && !enrolment.host.empty() && same_name(enrolment.domain, domain) &&
           same_name(enrolment.host, host + "." + domain);
}

CheckResult judge_enrolment(const FileText& file, Enrolment& enrolment)
{
    const std::string name = ENROLMENT_FILE;
    // Cleared first, so that an absent or unreadable file does not leave the caller with an
    // earlier enrolment. A file that lacks the domain or host still hands over what it does give.
    enrolment = {};
    if (file.state == FileText::absent)
        return result("enrolment", CheckVerdict::failed, "компьютер не введён в домен (" + name + " нет)",
                      "Введите компьютер в домен: korvana-join.");
    if (file.state == FileText::unreadable)
        return result("enrolment", CheckVerdict::warning, "не удалось прочитать " + name + ": " + file.reason,
                      "Проверьте файл от имени root.");
    enrolment = parse_enrolment(file.text);
    if (enrolment.domain.empty() || enrolment.host.empty())
        return result("enrolment", CheckVerdict::warning,
                      name + " есть, но " + (enrolment.domain.empty() ? "домена" : "имени компьютера") +
                          " в нём нет",
                      "Похоже на остаток прежнего ввода: выведите компьютер из домена (korvana-join -i -R) "
                      "или введите заново с -f.");
    return result("enrolment", CheckVerdict::ok,
                  "введён в домен " + enrolment.domain + " (область " + enrolment.realm + ") как " + enrolment.host +
                      (enrolment.server.empty() ? "" : ", сервер " + enrolment.server));
}

// A held lock is a warning, not a failure. Details the holder did not give are left out, and with
// none at all the brackets go too.
CheckResult judge_lock(const std::optional<LockHolder>& holder)
{
    if (!holder)
        return result("lock", CheckVerdict::ok, "сейчас не выполняется ни один запуск korvana-join");
    std::string who;
    // Puts a comma before every part but the first, judged by whether `who` has text yet.
    auto add = [&who](const char* what, const std::string& value) {
        if (!value.empty())
            who += (who.empty() ? "" : ", ") + std::string(what) + " " + value;
    };
    add("процесс", holder->pid);
    add("интерфейс", holder->front_end);
    add("администратор", holder->admin);
    add("с", holder->since);
    add("запуск", holder->run);
    return result("lock", CheckVerdict::warning,
                  "выполняется запуск korvana-join" + (who.empty() ? "" : " (" + who + ")"),
                  "Дождитесь его окончания; его ход: journalctl -t korvana-join.");
}

// The form of a program's name decides how it is sought: with a slash it is one file, without it
// is looked up in the given PATH. A unit is sought in unit_folders(). The list is built at the
// first call and lives until the program ends, so the reference may be kept.
const std::vector<PlatformNeed>& platform_needs()
{
    static const std::vector<PlatformNeed> needs = {
        {PlatformNeed::program, JOIN_TOOL},
        {PlatformNeed::program, "ipa"},
        {PlatformNeed::program, "korvana-salt-call"},
        {PlatformNeed::program, "/usr/bin/python3"},
        {PlatformNeed::script, "/opt/qorsk/korvana/client/bin/korvana-service-discovery.py"},
        {PlatformNeed::unit, "korvana-client-service-discovery.service"},
        {PlatformNeed::unit, "korvana-client-rdm.service"},
        {PlatformNeed::unit, "zabbix-agent.service"},
    };
    return needs;
}

// The order is the precedence: missing_unit() lets an earlier folder hide a later one, so a mask
// in /etc/systemd/system wins over the packaged unit in /usr/lib/systemd/system. Reordering would
// change verdicts.
const std::vector<std::string>& unit_folders()
{
    static const std::vector<std::string> folders = {
        "/etc/systemd/system", "/run/systemd/system", "/usr/local/lib/systemd/system",
        "/usr/lib/systemd/system", "/lib/systemd/system",
    };
    return folders;
}

namespace {

// Links are followed. The file type is tested because folders carry execute bits too. Any one of
// the three execute bits is enough, so this does not tell whether the present user may run the
// file.
bool executable_file(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111);
}

// Asks for no execute bit, unlike executable_file().
bool regular_file(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Why the program `name` is not in place: a path names one file, a bare
// name is looked for in each folder of `path` (PATH's form; empty entries
// skipped), below `root`. "" when it is there.
std::string missing_program(const std::string& name, const std::string& path, const std::string& root)
{
    // The root is simply put in front: "/srv/image" and "/usr/bin/python3" give
    // "/srv/image/usr/bin/python3", and an empty root means the running system.
    if (name.find('/') != std::string::npos)
        return executable_file(root + name) ? "" : "нет программы " + name;
    // "/usr/bin::/bin" gives "/usr/bin", "" and "/bin". The empty entry, which a shell reads as
    // the current folder, is skipped. The missing verdict waits until the last entry has been
    // tried.
    for (std::size_t start = 0;;) {
        const std::size_t colon = path.find(':', start);
        const std::string folder = path.substr(start, colon - start);
        if (!folder.empty() && executable_file(std::string(root).append(folder).append("/").append(name)))
            return "";
        if (colon == std::string::npos)
            return "нет программы " + name + " в PATH";
        start = colon + 1;
    }
}

// Whether `file` is a link to /dev/null, as `systemctl mask` makes one.
bool masked(const std::string& file)
{
    char target[PATH_MAX];
    // readlink() adds no final zero, so the text is built from the returned length. It gives -1
    // for anything that is no link, and a target cut short by the buffer cannot equal "/dev/null".
    const ssize_t n = readlink(file.c_str(), target, sizeof target - 1);
    return n > 0 && std::string(target, static_cast<std::size_t>(n)) == "/dev/null";
}

// Why the unit `name` is not in place: the first of unit_folders() (below
// `root`) that holds it decides, as it does for systemd. "" when it is there.
std::string missing_unit(const std::string& name, const std::string& root)
{
    for (const std::string& folder : unit_folders()) {
        const std::string file = std::string(root).append(folder).append("/").append(name);
        struct stat st;
        // lstat() sees the link itself; the mask has to be looked for before stat(), which would
        // follow it to /dev/null and succeed.
        if (lstat(file.c_str(), &st) != 0)
            continue;
        if (S_ISLNK(st.st_mode) && masked(file))
            return "служба " + name + " замаскирована";
        // A link whose target is gone fails here, and the search goes on in the next folder.
        if (stat(file.c_str(), &st) == 0)
            return "";
    }
    return "нет службы " + name;
}

// Why `need` is not in place, or "" when it is.
std::string missing(const PlatformNeed& need, const std::string& path, const std::string& root)
{
    const std::string name = need.name;
    switch (need.kind) {
    case PlatformNeed::program: return missing_program(name, path, root);
    case PlatformNeed::script: return regular_file(root + name) ? "" : "нет сценария " + name;
    case PlatformNeed::unit: return missing_unit(name, root);
    }
    // Reached only by a kind without a case above, which would then pass as present: a new kind
    // needs its own case.
    return "";
}

} // namespace

CheckResult check_platform(const std::string& path, const std::string& root)
{
    // Every need is tried and the faults are joined, so one run names everything that is missing.
    std::string faults;
    for (const PlatformNeed& need : platform_needs()) {
        std::string fault = missing(need, path, root);
        if (!fault.empty())
            faults += (faults.empty() ? "" : "; ") + fault;
    }
    if (faults.empty())
        return result("platform", CheckVerdict::ok,
                      "программы и службы платформы, которые вызывает ввод в домен, на месте");
    return result("platform", CheckVerdict::failed, faults,
                  "Установите клиентские пакеты платформы Korvana, затем проверьте снова.");
}
