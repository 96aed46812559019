#pragma once

#include <optional>
#include <string>
#include <vector>

#include "preflight/check.h"
#include "preflight/deadline.h"

// The "services" check of --state: whether the services that the join's
// last stage enables are enabled and running, as systemctl tells.

// "services", from what `systemctl is-enabled` and `systemctl is-active`
// printed for `units` (one word a line, in their order; nullopt when
// systemctl could not be run, with `error` saying why). Failed when one is
// not "enabled"; warning when one is enabled but not "active".
CheckResult judge_services(const std::vector<std::string>& units,
                           const std::optional<std::string>& enabled,
                           const std::optional<std::string>& active, const std::string& error);

// "services" for `units`: asks `systemctl is-enabled UNITS...` and, when
// that answered, `systemctl is-active UNITS...` (systemctl found on PATH),
// each a bounded child (child_output) within a local step of `deadline`;
// then judge_services.
CheckResult check_services(const std::vector<std::string>& units, const Deadline& deadline);
