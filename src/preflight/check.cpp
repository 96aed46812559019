#include "preflight/check.h"

const char* verdict_name(CheckVerdict verdict)
{
    switch (verdict) {
    case CheckVerdict::ok: return "ok";
    case CheckVerdict::warning: return "warning";
    case CheckVerdict::failed: return "failed";
    case CheckVerdict::skipped: return "skipped";
    }
    return "";
}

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
