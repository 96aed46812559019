#include "console_app/install.h"

#include <cstring>
#include <iostream>

#include "domain_install/scripts.h"

const char PASSWORD_MASK[] = "********";

void add_to_domain(const JoinData& data, bool reboot, const Runner& run)
{
    std::vector<std::string> stages = get_stages(data);
    // The same list with the mask in the password's place, for the echo and
    // the error message: rebuilding is sturdier than searching the command
    // for the password, which may be empty or occur elsewhere in it.
    JoinData shown_data = data;
    shown_data.password = PASSWORD_MASK;
    std::vector<std::string> shown = get_stages(shown_data);

    for (size_t i = 0; i < stages.size(); ++i) {
        std::cout << shown[i] << std::endl;
        CommandResult result = run(stages[i]);
        if (result.status == 0)
            continue;
        bool join_stage = stages[i].find(JOIN_TOOL) != std::string::npos;
        if (join_stage && std::string_view(result.output).find("server = ") != std::string_view::npos)
            continue;
        throw BashException(shown[i]);
    }
    if (reboot)
        run(REBOOT_SCRIPT);
}
