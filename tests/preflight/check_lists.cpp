// Prints the ids of each run's checks, in their order, for the tests that
// keep the manual page and the simulated domain's expectations from
// drifting from the code: a line a run, its name and then its ids.
//
//   preflight dns-srv realm ...
//   state enrolment keytab ...
//   removal enrolment ticket server
#include <iostream>

#include "preflight/check.h"

namespace {

void print(const char* run, const std::vector<std::string>& ids)
{
    std::cout << run;
    for (const std::string& id : ids)
        std::cout << " " << id;
    std::cout << "\n";
}

} // namespace

int main()
{
    print("preflight", PREFLIGHT_CHECKS);
    print("state", STATE_CHECKS);
    print("removal", REMOVAL_CHECKS);
    return 0;
}
