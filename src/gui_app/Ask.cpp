/*
 * Passes the join record and the runner on to a new progress window when Yes is clicked; No only
 * closes.
 */
#include "gui_app/Ask.h"

#include <utility>

#include <QPushButton>

#include "gui_app/look.h"

AskWindow::AskWindow(JoinData record, Runner run)
    : QMainWindow(nullptr)
    , run_(std::move(run))
{
    set_up_window(*this);
    connect(No, &QPushButton::clicked, this, &AskWindow::no_clicked);
    connect(Yes, &QPushButton::clicked, this, &AskWindow::yes_clicked);
    data = std::move(record);
}

void AskWindow::centerOnScreen()
{
    center_on_screen(*this);
}

void AskWindow::yes_clicked()
{
    // Passes copies, so `data` and `run_` stay valid here.
    hand_over(*this, window, std::make_unique<ProgressWindow>(data, run_));
}

void AskWindow::no_clicked()
{
    close();
}
