#pragma once

// src/domain_install: the stages and what runs them: the stage lists
// (scripts.h) and their names (stage_names.h), the runner (run_command.h),
// the one loop over a list (stage_run.h), the machine lock
// (machine_lock.h) and the wizard's run child (run_child.h). This header
// gathers the runner's parts.

// The runner's parts, for callers that use several of them:
#include "domain_install/command_output.h"  // CommandOutput: a stage's captured output
#include "domain_install/run_command.h"     // run_command, Runner
#include "common/stage_signals.h"   // forward_stop_signals, end_by_stop_signal
#include "common/stop_signals.h"    // STOP_SIGNALS
