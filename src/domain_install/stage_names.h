#pragma once

#include <string>
#include <vector>

// The names that the stage lists run and act on, for the code that looks at
// what a run did without running one (the check's --state) as much as for
// the lists themselves (scripts.h). Data only: nothing here runs a stage.

// The program of the join stage (and of the removal's third).
extern const char JOIN_TOOL[];

// The services that the join's last stage enables and starts, and the
// removal's first disables and stops, in the order the stages name them.
std::vector<std::string> joined_services();
