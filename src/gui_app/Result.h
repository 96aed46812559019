#pragma once

#include <QMainWindow>

#include "gui_app/designs/Result.h"

// The success window, the end of the wizard when every join stage has
// passed. It offers the reboot: "Да" runs the reboot command and closes the
// window, "Нет" only closes it; either way the application ends.
class ResultWindow : public QMainWindow, public Ui_Result {
    Q_OBJECT

public:
    ResultWindow();

    void centerOnScreen();

public slots:
    void yes_clicked();
    void no_clicked();
};
