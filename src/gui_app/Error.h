#pragma once

#include <QMainWindow>

#include "ui_Error.h"

// The failure window, the end of the wizard when a join stage has failed.
// It learns nothing of the failure; "Закрыть" closes it, and since it is the
// only visible window, the application ends.
class ErrorWindow : public QMainWindow, public Ui_MainWindow {
    Q_OBJECT

public:
    ErrorWindow();

    void centerOnScreen();
};
