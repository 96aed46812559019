/*
 * Turns what the checks measured into results with a verdict, a detail and advice, and sums up a
 * report. The functions here measure nothing themselves: clock_verdict judges an offset,
 * credentials_verdict an answer from the KDC, and timed_out stands in for a check that was not
 * reached. CheckReport then reads only the verdicts and the unmeasured flags of those results.
 */
#include "preflight/check.h"

#include "preflight/deadline.h"  // RUN_LIMIT

#include <cmath>
#include <cstdio>
#include <cstdlib>

const std::vector<std::string> PREFLIGHT_CHECKS = {
    "dns-srv", "realm", "ipa-server", "ports", "clock", "credentials", "host-name", "enrolment", "platform",
};
const std::vector<std::string> STATE_CHECKS = {"enrolment", "keytab", "clock", "services", "lock", "last-run"};
const std::vector<std::string> REMOVAL_CHECKS = {"enrolment", "ticket", "server"};

bool CheckReport::failed() const
{
    // Only a failed verdict counts: a report of warnings and skipped checks, or an empty one,
    // gives false.
    for (const CheckResult& check : checks)
        if (check.verdict == CheckVerdict::failed)
            return true;
    return false;
}

std::size_t CheckReport::unmeasured() const
{
    std::size_t count = 0;
    for (const CheckResult& check : checks)
        count += check.unmeasured;
    return count;
}

CheckResult timed_out(const char* id, const std::string& what)
{
    // Built once, at the first call; the division cuts the limit to whole seconds.
    static const std::string advice =
        "Серверы домена отвечали так медленно, что проверка (не дольше " + std::to_string(RUN_LIMIT.count() / 1000) +
        " с) не успела дойти до этого; найдите выше сервер, который не ответил вовремя, и повторите проверку.";
    return {id, CheckVerdict::skipped, what + "не проверено: время проверки вышло", advice, true};
}

CheckResult clock_verdict(double offset, const std::string& where, const std::string& note)
{
    // Rounded for the text only; the limits below test the offset itself. So 299.6 reads as 300
    // seconds but is still a warning, and 0.4 rounds to 0 and reads as less than a second.
    const long seconds = std::lround(offset);
    char text[160];
    if (seconds == 0)
        std::snprintf(text, sizeof text, "часы KDC и этой машины расходятся меньше чем на секунду");
    else
        std::snprintf(text, sizeof text, "часы KDC %s часов этой машины на %ld с", seconds > 0 ? "впереди" : "позади",
                      std::labs(seconds));
    const std::string detail = where + ": " + text + note;
    const std::string advice = "Настройте синхронизацию времени (chrony или systemd-timesyncd) с сервером домена.";
    // The larger limit goes first, since such an offset would pass the next test too. The sign
    // does not matter: 300 and -300 both fail, while exactly 60 is still ok.
    if (std::fabs(offset) >= 300)
        return {"clock", CheckVerdict::failed, detail + " (допустимо меньше 300 с)", advice};
    if (std::fabs(offset) > 60)
        return {"clock", CheckVerdict::warning, detail, advice};
    return {"clock", CheckVerdict::ok, detail, ""};
}

CheckResult credentials_verdict(const char* id, const CredentialsProbe& probe, const std::string& who,
                                const std::string& realm)
{
    auto failed = [id](std::string detail, std::string advice) {
        return CheckResult{id, CheckVerdict::failed, std::move(detail), std::move(advice), false};
    };
    switch (probe.outcome) {
    case CredentialsProbe::valid:
        return {id, CheckVerdict::ok, who + ": пароль верен, билет Kerberos получен", "", false};
    case CredentialsProbe::wrong_password:
        return failed(who + ": неверный пароль", "Проверьте пароль. Повторные ошибки могут заблокировать учетную запись.");
    case CredentialsProbe::unknown_account:
        return failed(who + " не найдена в области " + realm, "Проверьте имя учетной записи (-u) и домен.");
    case CredentialsProbe::locked:
        return failed(who + " заблокирована или отключена",
                      "Попросите администратора домена разблокировать учетную запись.");
    case CredentialsProbe::expired:
        return failed(who + ": срок действия пароля истек",
                      "Смените пароль учетной записи (kpasswd) и проверьте снова.");
    case CredentialsProbe::clock_skew:
        return failed(who + ": KDC отверг запрос из-за расхождения часов",
                      "Настройте синхронизацию времени с сервером домена.");
    case CredentialsProbe::silent:
        return failed(who + ": KDC не ответил", "Проверьте, что KDC работает и что порт 88 открыт.");
    // Leaves the switch for the general answer below, which carries the probe's own error text
    // because no fixed sentence fits.
    case CredentialsProbe::failed:
        break;
    }
    return failed(who + ": " + probe.error, "Проверьте учетную запись и пароль.");
}
