#include <iostream>

#include "console_app/command_line.h"
#include "console_app/install.h"
#include "console_app/remove.h"
#include "gui_app/gui_app.h"

int main(int argc, char** argv)
{
    Options options = parse_args(argc, argv);
    if (!options.gui) {
        // The wizard takes nothing from the command line.
        return run_wizard(argc, argv, run_command);
    }
    JoinData data = make_join_data(options);
    try {
        if (options.remove)
            remove_from_domain(data, options.reboot);
        else
            add_to_domain(data, options.reboot);
    } catch (const BashException& e) {
        std::cout.flush();
        std::cerr << program_name(argv[0]) << ": " << e.what() << std::endl;
        return 1;
    }
    return 0;
}
