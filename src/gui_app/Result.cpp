#include "gui_app/Result.h"

#include <string>
#include <utility>

#include <QPushButton>

#include "gui_app/gui_app.h"
#include "gui_app/look.h"

ResultWindow::ResultWindow(Launcher& launcher, std::string run_of)
    : QMainWindow(nullptr)
    , launcher_(launcher)
    , run_of_(std::move(run_of))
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
    // ended. What it returns changes nothing. The reboot is a run of its
    // own under the machine lock, which the join's child has given back by
    // now.
    const Launch launch = launcher_.reboot(run_of_);
    if (launch.refusal)
        refuse_while_locked(*launch.refusal);
    close();
}

void ResultWindow::no_clicked()
{
    close();
}
