#include "preflight/check.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

bool CheckReport::failed() const
{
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

CheckResult clock_verdict(double offset, const std::string& where, const std::string& note)
{
    const long seconds = std::lround(offset);
    char text[160];
    if (seconds == 0)
        std::snprintf(text, sizeof text, "часы KDC и этой машины расходятся меньше чем на секунду");
    else
        std::snprintf(text, sizeof text, "часы KDC %s часов этой машины на %ld с", seconds > 0 ? "впереди" : "позади",
                      std::labs(seconds));
    const std::string detail = where + ": " + text + note;
    const std::string advice = "Настройте синхронизацию времени (chrony или systemd-timesyncd) с сервером домена.";
    if (std::fabs(offset) >= 300)
        return {"clock", CheckVerdict::failed, detail + " (допустимо меньше 300 с)", advice};
    if (std::fabs(offset) > 60)
        return {"clock", CheckVerdict::warning, detail, advice};
    return {"clock", CheckVerdict::ok, detail, ""};
}
