#pragma once

#include <optional>
#include <string>

#include "domain_install/join_data.h"
#include "common/run_journal.h"
#include "domain_install/machine_lock.h"
#include "domain_install/stage_run.h"
#include "domain_install/utils.h"

// How the wizard starts its runs on the machine: the join and the reboot
// that may follow it, each under the machine lock (machine_lock.h). The
// wizard's start makes one launcher and every window reaches its runs
// through it, so that there is one path from the first window to the last.
// It holds no Qt: what the user sees of a refusal is the windows' part.
//
// - The look at the start takes nothing: it only reads who holds the lock.
// - The join takes the lock and runs its stages in a stage child
//   (run_join_in_child, run_child.h), which finishes the run even if the
//   window dies. The child is this very program started afresh, so what
//   runs the stages there (run_command, the system journal, the lock's
//   path) is the child's own: see stage_child_main.
// - The reboot takes the lock again (the join's child has given it back by
//   then) and runs REBOOT_SCRIPT in this process (run_reboot).
//
// Every refusal is written after "korvana-join: " on standard error and
// recorded in the journal before it is returned.

// What came of asking for a run.
struct Launch {
    // Set when another run held the machine lock (or it could not be
    // taken): the refusal's text (lock_refusal, without "korvana-join: ").
    // Nothing ran, and `run` is empty.
    std::optional<std::string> refusal;
    // With a refusal, the status the program ends with (take_or_refuse's).
    int refused_status = 0;
    // The join's run, once it has run: its id and the stage that failed.
    // Empty for the reboot, whose end changes nothing.
    RunResult run;
};

class Launcher {
public:
    // The program's launcher: refusals and the reboot are recorded in
    // `journal`, which must outlive the launcher; the reboot's command line
    // runs through `reboot_run`; the lock is the file at `lock_path`.
    explicit Launcher(JournalSink& journal = system_journal(), Runner reboot_run = run_command,
                      std::string lock_path = MACHINE_LOCK_PATH);

    // Before the wizard asks for anything: the refusal when another run
    // holds the lock (recorded as a refused join with no subject), else
    // nullopt. The lock is only looked at (lock_holder), never taken.
    std::optional<std::string> refusal_at_start();

    // The join of `data` (join_stages, no failure tolerated), under the
    // lock, in a stage child. Blocks until the child has ended, telling
    // `observer` on the calling thread what the child reports. A stop
    // signal that arrives meanwhile ends this process once the child has
    // ended (run_join_in_child).
    Launch join(const JoinData& data, StageObserver& observer);

    // The reboot after the run `run_of`, under the lock, recorded as a run
    // of its own. Its status is recorded and otherwise ignored.
    Launch reboot(const std::string& run_of);

private:
    JournalSink& journal_;
    Runner reboot_run_;
    std::string lock_path_;
};
