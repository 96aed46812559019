#include <csignal>
#include <iostream>

#include "console_app/command_line.h"
#include "console_app/install.h"
#include "console_app/remove.h"
#include "domain_install/utils.h"
#include "gui_app/gui_app.h"

int main(int argc, char** argv)
{
    // A lost echo must not end a run halfway; the stages get SIGPIPE back.
    std::signal(SIGPIPE, SIG_IGN);
    // A stop signal ends the running stage, all of it, before the program.
    forward_stop_signals();
    Options options = parse_args(argc, argv);
    if (!options.gui) {
        // The wizard takes nothing from the command line.
        start_gui_app(argc, argv);
        return 0;
    }
    JoinData data = make_join_data(options);
    try {
        if (options.remove)
            remove_from_domain(data, options.reboot, run_stage);
        else
            add_to_domain(data, options.reboot, run_stage);
    } catch (const BashException& e) {
        std::cout.flush();
        std::cerr << program_name(argv[0]) << ": " << e.what() << std::endl;
        return 1;
    }
    return 0;
}
