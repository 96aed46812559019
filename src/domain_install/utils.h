#pragma once

// The runner's parts, for callers that use several of them:
#include "domain_install/command_output.h"  // CommandOutput: a stage's captured output
#include "domain_install/run_command.h"     // run_command, Runner
#include "common/stage_signals.h"   // forward_stop_signals, end_by_stop_signal
#include "common/stop_signals.h"    // STOP_SIGNALS
