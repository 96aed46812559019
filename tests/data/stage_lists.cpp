// Prints the stage lists as the manual page shows them, for the test that
// keeps the page from drifting from the code:
//
//   join
//   the nine join stages, built with DOMAIN, ACCOUNT, PASSWORD and HOST
//   removal
//   the ten removal stages, with HOST for the machine's host name
#include <iostream>

#include "domain_install/scripts.h"

int main()
{
    std::cout << "join\n";
    for (const std::string& stage : get_stages(/*domain_name=*/"DOMAIN", /*login=*/"ACCOUNT",
                                               /*pc=*/false, /*password=*/"PASSWORD",
                                               /*host=*/"HOST", /*force=*/false))
        std::cout << stage << "\n";

    // del_stages() reads the real host name; the page names it HOST.
    const std::string host_del = "ipa host_del ", tail = " --updatedns --continue";
    std::cout << "removal\n";
    for (std::string stage : del_stages()) {
        bool host_stage = stage.size() > host_del.size() + tail.size() &&
                          stage.compare(0, host_del.size(), host_del) == 0 &&
                          stage.compare(stage.size() - tail.size(), tail.size(), tail) == 0;
        if (host_stage)
            stage = host_del + "HOST" + tail;
        std::cout << stage << "\n";
    }
    return 0;
}
