#pragma once

#include <QMainWindow>

#include <string>

#include "gui_app/launcher.h"
#include "ui_Result.h"

// The success window, the end of the wizard when every join stage has
// passed. It offers the reboot: "Да" runs the reboot command and closes the
// window, "Нет" only closes it; either way the application ends. The reboot
// is a run of its own under the machine lock (Launcher::reboot): found
// taken, "Да" shows the refusal instead and reboots nothing.
class ResultWindow : public QMainWindow, public Ui_Result {
    Q_OBJECT

public:
    // `launcher` (which must outlive the window) runs the reboot, recorded
    // as following the run `run_of`.
    explicit ResultWindow(Launcher& launcher, std::string run_of = "");

    void centerOnScreen();

public slots:
    void yes_clicked();
    void no_clicked();

private:
    Launcher& launcher_;
    std::string run_of_;
};
