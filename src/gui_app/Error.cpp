#include "gui_app/Error.h"

#include <QPushButton>

#include "gui_app/look.h"

ErrorWindow::ErrorWindow()
    : QMainWindow(nullptr)
{
    setupUi(this);
    // Set again outside the translation lookup, so that the title never
    // depends on a translator.
    setWindowTitle(QString::fromUtf8(WINDOW_TITLE));
    centerOnScreen();
    connect(close_button, &QPushButton::clicked, this, &QWidget::close);
}

void ErrorWindow::centerOnScreen()
{
    center_on_screen(*this);
}
