#pragma once

#include <QMainWindow>

#include "domain_install/utils.h"
#include "gui_app/designs/Result.h"

// The success window, the end of the wizard when every join stage has
// passed. It offers the reboot: "Да" runs the reboot command and closes the
// window, "Нет" only closes it; either way the application ends.
class ResultWindow : public QMainWindow, public Ui_Result {
    Q_OBJECT

public:
    // `run` runs the reboot command.
    explicit ResultWindow(Runner run = run_command);

    void centerOnScreen();

public slots:
    void yes_clicked();
    void no_clicked();

private:
    Runner run_;
};
