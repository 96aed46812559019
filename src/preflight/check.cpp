#include "preflight/check.h"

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
