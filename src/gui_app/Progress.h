#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include <QMainWindow>

#include "domain_install/join_data.h"
#include "domain_install/journal.h"
#include "domain_install/utils.h"
#include "ui_ProgressBar.h"

// The progress window. Its start button runs the join stages one after
// another, the event thread waiting for them, moves the bar after each stage
// that passes, and hands over to the success window or, at the first failing
// stage, to the failure window. Nothing runs before the click.
//
// With the real runner (run_command) the click first takes the machine lock:
// found taken, it shows the refusal (refuse_while_locked) and ends the wizard
// with status 1, having run nothing. Taken, the stages run in a child
// process that finishes the run even if this window dies (run_join_in_child,
// run_child.h). Any other runner (a test's) runs them in this process,
// without the lock.
class ProgressWindow : public QMainWindow, public Ui_ProgressBar {
    Q_OBJECT

public:
    // `run` runs the join stages, and goes on to the success window for the
    // reboot. The join, and the reboot, are recorded in `journal`, which
    // must outlive the window.
    explicit ProgressWindow(JoinData record, Runner run = run_command,
                            JournalSink& journal = system_journal());

    void centerOnScreen();

    // The next window of the chain, once the join has ended: the success or
    // the failure window.
    void open_result();
    void open_error();

public slots:
    // The start button's slot: the join.
    void doAction();

public:
    // The join parameters, read once, when the stages are built.
    JoinData data;
    // The outcome window, owned; empty until the join has ended.
    std::unique_ptr<QMainWindow> window;

private:
    Runner run_;
    JournalSink& journal_;
    std::string run_id_;  // the join's, once it has run: the reboot follows it
};

// The bar's value once stage `index` (counted from 0) of `count` stages has
// passed: (index + 1) / count * 100 in double, in that order, the fraction
// dropped.
int progress_after(std::size_t index, std::size_t count);
