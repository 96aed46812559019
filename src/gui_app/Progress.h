#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include <QMainWindow>

#include "domain_install/join_data.h"
#include "gui_app/launcher.h"
#include "ui_ProgressBar.h"

// The progress window. Its start button runs the join stages one after
// another, the event thread waiting for them, moves the bar after each stage
// that passes, and hands over to the success window or, at the first failing
// stage, to the failure window. Nothing runs before the click.
//
// The join goes through the launcher: it takes the machine lock and runs the
// stages in a child process that finishes the run even if this window dies.
// Found taken, the lock makes the click show the refusal
// (refuse_while_locked) and end the wizard with status 1, having run
// nothing.
class ProgressWindow : public QMainWindow, public Ui_ProgressBar {
    Q_OBJECT

public:
    // `launcher` runs the join, and goes on to the success window for the
    // reboot; it must outlive the window.
    ProgressWindow(JoinData record, Launcher& launcher);

    void centerOnScreen();

    // The next window of the chain, once the join has ended: the success or
    // the failure window.
    void open_result();
    void open_error();

public slots:
    // The start button's slot: the join.
    void doAction();

private:
    // The join parameters, read once, when the join starts; the password is
    // wiped once the join has ended.
    JoinData data;
    // The outcome window, owned; empty until the join has ended.
    std::unique_ptr<QMainWindow> window;
    Launcher& launcher_;
    std::string run_id_;  // the join's, once it has run: the reboot follows it
};

// The bar's value once stage `index` (counted from 0) of `count` stages has
// passed: (index + 1) / count * 100 in double, in that order, the fraction
// dropped.
int progress_after(std::size_t index, std::size_t count);
