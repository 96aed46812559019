#include "console_app/install.h"

#include <string_view>

#include "console_app/echo.h"
#include "domain_install/scripts.h"

const char PASSWORD_MASK[] = "********";

namespace {

// The join tool's "already joined" answer: an ordinary failing exit whose
// output names the server. A tool killed by a signal has crashed, whatever
// it printed; through the shell that shows as a negative status (the shell
// itself was killed) or as 128 + the signal's number.
bool tolerated(const std::string& stage, const CommandResult& result)
{
    bool exited = result.status >= 1 && result.status <= 128;
    return exited && stage.find(JOIN_TOOL) != std::string::npos &&
           std::string_view(result.output).find("server = ") != std::string_view::npos;
}

} // namespace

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
        echo_stage(shown[i]);
        CommandResult result = run(stages[i]);
        if (result.status != 0 && !tolerated(stages[i], result))
            throw BashException(shown[i]);
    }
    if (reboot)
        run(REBOOT_SCRIPT);
}
