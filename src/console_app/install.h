#pragma once

#include "console_app/bash_exception.h"
#include "domain_install/join_data.h"
#include "domain_install/utils.h"

// What the echo and the error message show in place of the password.
extern const char PASSWORD_MASK[];

// The console join. Echoes each stage on standard output (echo_stage) before
// running it through `run` (the join stage with its password masked), and
// tolerates one failure only: the join tool's stage exiting with a status
// from 1 to 128 when its captured output contains "server = ". A negative
// status or one above 128 (a tool killed by a signal) is never tolerated.
// Throws BashException at the first other failure; no later stage runs.
// After the last stage runs REBOOT_SCRIPT, unechoed and unjudged, when
// `reboot` is set. An echo that cannot be written does not stop the run.
void add_to_domain(const JoinData& data, bool reboot = false, const Runner& run = run_command);
