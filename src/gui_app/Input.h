#pragma once

#include <memory>

#include <QMainWindow>

#include "gui_app/Ask.h"
#include "gui_app/launcher.h"
#include "ui_Input.h"

// The data-entry window, the first of the wizard. It collects the four join
// texts and the two join options and, on "Добавить в домен", hands them as
// a record to the confirmation window. It validates nothing and takes
// nothing from the command line.
class InputWindow : public QMainWindow, public Ui_Input {
    Q_OBJECT

public:
    // `launcher` runs nothing here; it goes on to the confirmation window
    // with the record, and must outlive the window.
    explicit InputWindow(Launcher& launcher);

    void set_placeholders();
    void centerOnScreen();

public slots:
    // Ticking `force_2` switches to the computer's own password: the account
    // field is disabled (its text kept) and its marker hidden.
    void enable_disable_UZ(int state);
    void next_clicked();

public:
    // Whether `force_2` is ticked; becomes the record's `pc`.
    bool PC_KEY = false;
    // The confirmation window, owned; empty until "Добавить в домен".
    std::unique_ptr<AskWindow> window;

private:
    Launcher& launcher_;
};
