#include "gui_app/Result.h"

#include <QPushButton>

#include "domain_install/scripts.h"
#include "gui_app/look.h"
#include "gui_app/runner.h"

ResultWindow::ResultWindow()
    : QMainWindow(nullptr)
{
    setupUi(this);
    // Set again outside the translation lookup, so that the title never
    // depends on a translator.
    setWindowTitle(QString::fromUtf8(WINDOW_TITLE));
    centerOnScreen();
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
    window_runner()(REBOOT_SCRIPT);
    close();
}

void ResultWindow::no_clicked()
{
    close();
}
