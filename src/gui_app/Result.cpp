#include "gui_app/Result.h"

#include <string>
#include <utility>

#include <QPushButton>

#include "domain_install/machine_lock.h"
#include "domain_install/run_child.h"
#include "domain_install/stage_run.h"
#include "gui_app/gui_app.h"
#include "gui_app/look.h"

ResultWindow::ResultWindow(Runner run, std::string run_of, JournalSink& journal)
    : QMainWindow(nullptr)
    , run_(std::move(run))
    , run_of_(std::move(run_of))
    , journal_(journal)
{
    set_up_window(*this);
    connect(No, &QPushButton::clicked, this, &ResultWindow::no_clicked);
    connect(Yes, &QPushButton::clicked, this, &ResultWindow::yes_clicked);
}

void ResultWindow::centerOnScreen()
{
    center_on_screen(*this);
}

void ResultWindow::yes_clicked()
{
    // Runs on the event thread: the window closes when the command has
    // ended. What it returns changes nothing. The machine's own reboot is a
    // run of its own under the machine lock, which the join's child has
    // given back by now.
    MachineLock lock;
    std::string refusal;
    if (is_run_command(run_) &&
        !take_or_refuse(lock, Action::reboot, FrontEnd::wizard, RunSubject{}, journal_, &refusal))
        refuse_while_locked(refusal);
    else
        run_reboot(FrontEnd::wizard, run_of_, run_, journal_);
    close();
}

void ResultWindow::no_clicked()
{
    close();
}
