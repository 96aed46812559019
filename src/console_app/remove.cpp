#include "console_app/remove.h"

#include "console_app/echo.h"
#include "domain_install/scripts.h"

void remove_from_domain(const JoinData&, bool reboot, const Runner& run)
{
    for (const std::string& stage : del_stages()) {
        echo_stage(stage);
        if (run(stage).status != 0)
            throw BashException(stage);
    }
    if (reboot)
        run(REBOOT_SCRIPT);
}
