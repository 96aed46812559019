#pragma once

#include <QMainWindow>

#include <string>

#include "domain_install/journal.h"
#include "domain_install/utils.h"
#include "ui_Result.h"

// The success window, the end of the wizard when every join stage has
// passed. It offers the reboot: "Да" runs the reboot command and closes the
// window, "Нет" only closes it; either way the application ends. With the
// real runner (run_command) the reboot is a run of its own under the machine
// lock: found taken, "Да" shows the refusal instead and reboots nothing.
class ResultWindow : public QMainWindow, public Ui_Result {
    Q_OBJECT

public:
    // `run` runs the reboot command, which is recorded in `journal` (which
    // must outlive the window) as following the run `run_of`.
    explicit ResultWindow(Runner run = run_command, std::string run_of = "",
                          JournalSink& journal = system_journal());

    void centerOnScreen();

public slots:
    void yes_clicked();
    void no_clicked();

private:
    Runner run_;
    std::string run_of_;
    JournalSink& journal_;
};
