#pragma once

// src/console_app: the console (korvana-join -i) and only it: its command
// line (command_line.h), the escape rule, the echo, the hidden filter mode
// and its two drivers, the join here and the removal (remove.h).

#include "console_app/bash_exception.h"
#include "common/run_journal.h"
#include "domain_install/join_data.h"
#include "domain_install/machine_lock.h"
#include "domain_install/scripts.h"
#include "domain_install/utils.h"

// The console join: runs join_stages(data) through `run` (see run_stages),
// echoing each stage on standard output (echo_stage) before it runs, the
// join stage with its password masked. Tolerates one failure only: the join
// tool's "already joined" answer (Tolerance::server_answer). Throws
// BashException, with the stage's shown line, at the first other failure; no
// later stage runs. After the last stage, when `reboot` is set, runs
// REBOOT_SCRIPT, unechoed and unjudged (run_reboot). The run, and the
// reboot, are recorded in `journal`, and their ids noted in `lock` (the
// machine lock the caller holds) when given. An echo that cannot be written
// does not stop the run.
void add_to_domain(const JoinData& data, bool reboot = false, const Runner& run = run_command,
                   JournalSink& journal = system_journal(), MachineLock* lock = nullptr);
