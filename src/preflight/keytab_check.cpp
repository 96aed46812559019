/*
 * Proves the machine's keytab at its KDC and then compares the two clocks, turning each result
 * into a verdict with Russian text and advice. check_keytab opens the file, keytab_from puts the
 * question to the KDC, and keytab_verdict words the answer without any input or output of its own.
 * The two checks share the caller's `kdc_silent` flag: check_keytab has to run first, so that
 * check_kdc_clock can spare a second wait on a KDC that gave no answer.
 */
#include "preflight/keytab_check.h"

#include "common/regular_file.h"  // open_regular_file
#include "preflight/text.h"       // lower

#include <unistd.h>

const char KEYTAB_FILE[] = "/etc/krb5.keytab";

namespace {

const char REJOIN[] = "Введите компьютер в домен заново с -f (в роли Ansible: korvana_join_force: true).";

CheckResult make(const char* id, CheckVerdict verdict, std::string detail, std::string advice = "")
{
    return {id, verdict, std::move(detail), std::move(advice)};
}

// The KDC as the checks name it.
std::string where(const KdcPlace& place)
{
    return "KDC " + place.name + (place.name == place.address ? "" : " (" + place.address + ")");
}

// The verdict on a keytab that open_regular_file did not open.
CheckResult unopened_keytab(const FileText& opened, const std::string& principal)
{
    const std::string file = KEYTAB_FILE;
    if (opened.state == FileText::absent)
        return make("keytab", CheckVerdict::failed, file + " нет: у компьютера нет ключей " + principal, REJOIN);
    if (opened.error == 0)  // no regular file: a FIFO, a device, a folder
        return make("keytab", CheckVerdict::failed,
                    file + ": " + opened.reason + ", ключей " + principal + " в нём нет",
                    "Удалите его: таблица ключей — обычный файл. " + std::string(REJOIN));
    // Asked only after the two cases above, which are failures for any user. An ordinary user who
    // cannot open the file has proved nothing, hence skipped; for root the same error is a real
    // failure.
    if (geteuid() != 0)
        return make("keytab", CheckVerdict::skipped,
                    "ключи в " + file + " читает только root (" + opened.reason + ")");
    return make("keytab", CheckVerdict::failed, "не удалось прочитать " + file + ": " + opened.reason,
                "Проверьте права на " + file + " (владелец root, 0600).");
}

// The keytab's keys, open on `fd`, proven at the KDC.
CheckResult keytab_from(int fd, const Enrolment& enrolment, const std::string& principal, const KdcPlace& place,
                        const Deadline& deadline, bool& kdc_silent)
{
    // Has to precede the address test: locate_kdc leaves the address empty for broken settings
    // too, and the result would drop from failed to a warning that blames DNS.
    if (place.broken_settings)
        return make("keytab", CheckVerdict::failed, "ключи не проверены: " + place.fault,
                    "Настройки Kerberos этой машины не прочитать ни одной программе: верните на место "
                    "обычные файлы (" + std::string(KRB5_CONF) + " и то, что он включает). " + REJOIN);
    if (place.address.empty()) {
        // No request was sent, but the flag still tells the caller that this KDC gave no answer.
        kdc_silent = true;
        return make("keytab", CheckVerdict::warning, "ключи не проверены: " + place.fault,
                    "Проверьте " + std::string(KRB5_CONF) + " и DNS.");
    }
    // The probe works on the descriptor already open, so the file examined by open_regular_file is
    // the one whose keys are tried, even if the path is replaced meanwhile.
    const KeytabProbe probe =
        check_kdc_keytab(enrolment.realm, place.address, place.port, principal, fd, deadline.step());
    if (probe.outcome == KeytabProbe::silent)
        kdc_silent = true;
    return keytab_verdict(probe, principal, place);
}

} // namespace

CheckResult check_keytab(const Enrolment& enrolment, const KdcPlace& place, const Deadline& deadline, bool& kdc_silent)
{
    // Kerberos compares principal names with regard to case, so the host is lowered to match the
    // keytab's entry, while the realm stays as enrolled.
    const std::string principal = "host/" + lower(enrolment.host) + "@" + enrolment.realm;
    FileText opened;
    const int fd = open_regular_file(KEYTAB_FILE, opened);
    if (fd < 0)
        return unopened_keytab(opened, principal);
    // The descriptor belongs to this function. keytab_from has several returns, and keeping them
    // in a helper leaves one close for all of them.
    CheckResult result = keytab_from(fd, enrolment, principal, place, deadline, kdc_silent);
    close(fd);
    return result;
}

CheckResult keytab_verdict(const KeytabProbe& probe, const std::string& principal, const KdcPlace& place)
{
    const std::string file = KEYTAB_FILE;
    // The highest key version in the keytab, 0 when there is none, so only the outcomes that got
    // as far as trying a key print it. The leading space lets it follow the principal directly.
    const std::string version = " версии " + std::to_string(probe.kvno);
    // Each outcome has a case and there is no default, so a compiler's switch warning can point at
    // a newly added one. `failed` leaves the switch for the return below it.
    switch (probe.outcome) {
    case KeytabProbe::valid:
        return make("keytab", CheckVerdict::ok,
                    "ключ " + principal + version + " из " + file + " действует: " + where(place) + " выдал билет");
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
                    where(place) + " отверг ключ " + principal + version + " из " + file +
                        ": у KDC другой ключ компьютера (его перевыпустили: машину переустановили или "
                        "склонировали, или её запись на сервере создана заново)",
                    REJOIN);
    case KeytabProbe::unknown_principal:
        return make("keytab", CheckVerdict::failed,
                    where(place) + " не знает " + principal + ": записи компьютера на сервере нет", REJOIN);
    case KeytabProbe::clock_skew:
        return make("keytab", CheckVerdict::warning,
                    where(place) + " отверг запрос из-за расхождения часов: ключи не проверены",
                    "Настройте синхронизацию времени с сервером домена.");
    case KeytabProbe::silent:
        return make("keytab", CheckVerdict::warning, where(place) + " не ответил: ключи не проверены",
                    "Проверьте, что KDC работает и что порт " + std::to_string(place.port) + " (UDP и TCP) открыт.");
    case KeytabProbe::failed:
        break;
    }
    return make("keytab", CheckVerdict::warning, where(place) + ": ключи не проверены: " + probe.error,
                "Проверьте ключи вручную: kinit -k.");
}

CheckResult check_kdc_clock(const Enrolment& enrolment, const KdcPlace& place, bool kdc_silent,
                            const Deadline& deadline)
{
    // Tested before the flag, because check_keytab also sets `kdc_silent` for an empty address; in
    // the other order, a name that does not resolve would be reported as a KDC that did not
    // answer.
    if (place.address.empty())
        return make("clock", CheckVerdict::skipped, "адрес KDC не найден: " + place.fault);
    if (kdc_silent)
        return make("clock", CheckVerdict::skipped, "KDC не ответил");
    // Also reached when the keytab could not be opened: the KDC was then never asked, the flag was
    // left alone, and the clock can still be measured.
    ClockProbe probe = probe_kdc_clock(enrolment.realm, place.address, place.port, deadline.step());
    if (probe.state == ClockProbe::silent)
        return make("clock", CheckVerdict::warning, where(place) + " не ответил",
                    "Проверьте, что KDC работает и что порт 88 (UDP и TCP) открыт.");
    if (probe.state == ClockProbe::failed)
        return make("clock", CheckVerdict::warning, where(place) + ": время KDC не узнать: " + probe.error,
                    "Сверьте часы машины с сервером домена вручную.");
    // Only an answered probe gets here, so the offset is meaningful. It is KDC time minus local
    // time: 120 means that this machine is two minutes behind.
    return clock_verdict(probe.offset, where(place));
}
