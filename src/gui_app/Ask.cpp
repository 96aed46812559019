#include "gui_app/Ask.h"

#include <utility>

#include <QPushButton>

#include "gui_app/look.h"

AskWindow::AskWindow(JoinData record)
    : QMainWindow(nullptr)
    , data(std::move(record))
{
    setupUi(this);
    // Set again outside the translation lookup, so that the title never
    // depends on a translator.
    setWindowTitle(QString::fromUtf8(WINDOW_TITLE));
    centerOnScreen();
    connect(No, &QPushButton::clicked, this, &AskWindow::no_clicked);
    connect(Yes, &QPushButton::clicked, this, &AskWindow::yes_clicked);
}

void AskWindow::centerOnScreen()
{
    center_on_screen(*this);
}

void AskWindow::yes_clicked()
{
    // Shown before this one hides, so that a wizard window is always
    // visible and the application does not quit.
    window = std::make_unique<ProgressWindow>(data);
    window->show();
    hide();
}

void AskWindow::no_clicked()
{
    close();
}
