#pragma once

#include "console_app/bash_exception.h"
#include "domain_install/join_data.h"
#include "domain_install/scripts.h"  // HostNameError
#include "domain_install/utils.h"

// The console removal: like add_to_domain over del_stages(), but no failure
// is tolerated. `data` is not read: the removal takes no value from the
// command line. Throws HostNameError, before any stage is echoed or run,
// when the machine's host name cannot be read or is empty.
void remove_from_domain(const JoinData& data, bool reboot = false,
                        const Runner& run = run_command);
