#pragma once

#include <memory>

#include <QMainWindow>

#include "domain_install/join_data.h"
#include "gui_app/Progress.h"
#include "gui_app/launcher.h"
#include "ui_Ask.h"

// The confirmation window. "Да" hands the record on to the progress window;
// "Нет" closes this window, the only visible one, and so ends the
// application. It shows and checks none of the values.
class AskWindow : public QMainWindow, public Ui_Ask {
    Q_OBJECT

public:
    // `launcher` runs nothing here; it goes on to the progress window with
    // the record, and must outlive the window.
    AskWindow(JoinData record, Launcher& launcher);

    void centerOnScreen();

public slots:
    void yes_clicked();
    void no_clicked();

public:
    // The join parameters, handed on unchanged at "Да" (moved: this window
    // then keeps no password).
    JoinData data;
    // The progress window, owned; empty until "Да".
    std::unique_ptr<ProgressWindow> window;

private:
    Launcher& launcher_;
};
