/*
 * Runs the wizard's join and reboot, each under a machine lock of its own call, and turns a taken
 * lock into a refusal text. Both runs go the same way: take_or_refuse tries the lock, a status
 * other than 0 fills the refusal and nothing starts, and 0 lets the run go ahead with the lock
 * handed to it.
 */
#include "gui_app/launcher.h"

#include <ostream>
#include <utility>

#include "common/output.h"
#include "domain_install/run_child.h"

Launcher::Launcher(JournalSink& journal, Runner reboot_run, std::string lock_path)
    : journal_(journal)
    , reboot_run_(std::move(reboot_run))
    , lock_path_(std::move(lock_path))
{
}

std::optional<std::string> Launcher::refusal_at_start()
{
    // This look reserves nothing: another run may take the lock after it, so join and reboot each
    // ask again.
    const std::optional<LockHolder> holder = lock_holder(lock_path_);
    if (!holder)
        return std::nullopt;
    const std::string refusal = lock_refusal(*holder);
    complain() << refusal << std::endl;
    record_refusal(journal_, Action::join, FrontEnd::wizard, RunSubject{}, *holder, refusal);
    return refusal;
}

Launch Launcher::join(const JoinData& data, StageObserver& observer)
{
    Launch launch;
    MachineLock lock(lock_path_);
    std::string refusal;
    launch.refused_status = take_or_refuse(lock, Action::join, FrontEnd::wizard,
                                           RunSubject{data.domain_name, data.login, data.host}, journal_, &refusal);
    if (launch.refused_status != 0)
        launch.refusal = refusal;
    else
        launch.run = run_join_in_child(data, lock, observer);
    return launch;
}

Launch Launcher::reboot(const std::string& run_of)
{
    Launch launch;
    MachineLock lock(lock_path_);
    std::string refusal;
    launch.refused_status = take_or_refuse(lock, Action::reboot, FrontEnd::wizard, RunSubject{}, journal_, &refusal);
    if (launch.refused_status != 0)
        launch.refusal = refusal;
    else
        run_reboot(FrontEnd::wizard, run_of, reboot_run_, journal_, &lock);
    return launch;
}
