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
    const JoinData data{/*domain_name=*/"DOMAIN", /*login=*/"ACCOUNT", /*host=*/"HOST",
                        /*password=*/Secret(std::string("PASSWORD")), /*pc=*/false, /*force=*/false};
    for (const std::string& stage : get_stages(data))
        std::cout << stage << "\n";

    std::cout << "removal\n";
    for (const std::string& stage : del_stages("HOST"))
        std::cout << stage << "\n";
    return 0;
}
