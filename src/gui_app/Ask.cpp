#include "gui_app/Ask.h"

#include <utility>

#include <QPushButton>

#include "gui_app/look.h"

AskWindow::AskWindow(JoinData record, Launcher& launcher)
    : QMainWindow(nullptr)
    , launcher_(launcher)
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
    hand_over(*this, window, std::make_unique<ProgressWindow>(std::move(data), launcher_));
}

void AskWindow::no_clicked()
{
    close();
}
