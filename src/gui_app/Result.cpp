#include "gui_app/Result.h"

#include <utility>

#include <QPushButton>

#include "domain_install/scripts.h"
#include "gui_app/look.h"

ResultWindow::ResultWindow(Runner run)
    : QMainWindow(nullptr)
    , run_(std::move(run))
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
    // ended. What it returns changes nothing.
    run_(REBOOT_SCRIPT);
    close();
}

void ResultWindow::no_clicked()
{
    close();
}
