/*
 * Wires the form's single button straight to QWidget::close, so the class declares no slot.
 */
#include "gui_app/Error.h"

#include <QPushButton>

#include "gui_app/look.h"

ErrorWindow::ErrorWindow()
    : QMainWindow(nullptr)
{
    set_up_window(*this);
    connect(close_button, &QPushButton::clicked, this, &QWidget::close);
}

void ErrorWindow::centerOnScreen()
{
    center_on_screen(*this);
}
