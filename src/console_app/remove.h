#pragma once

#include "console_app/bash_exception.h"
#include "common/run_journal.h"
#include "domain_install/join_data.h"
#include "domain_install/machine_lock.h"
#include "domain_install/scripts.h"  // HostNameError
#include "domain_install/utils.h"

// The console removal: like add_to_domain over removal_stages() for the
// machine's host name, but no failure is tolerated. `data` is not read: the
// removal takes no value from the command line. Throws HostNameError, before
// any stage is echoed or run, when the machine's host name cannot be read or
// is empty; the journal then holds the run's start and its failed end.
// `lock`: as for add_to_domain.
void remove_from_domain(const JoinData& data, bool reboot = false,
                        const Runner& run = run_command,
                        JournalSink& journal = system_journal(), MachineLock* lock = nullptr);
