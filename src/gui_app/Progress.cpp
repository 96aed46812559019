#include "gui_app/Progress.h"

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <QCoreApplication>
#include <QProgressBar>
#include <QPushButton>

#include "domain_install/machine_lock.h"
#include "domain_install/run_child.h"
#include "domain_install/stage_run.h"
#include "gui_app/Error.h"
#include "gui_app/Result.h"
#include "gui_app/gui_app.h"
#include "gui_app/look.h"

int progress_after(std::size_t index, std::size_t count)
{
    return static_cast<int>(static_cast<double>(index + 1) / static_cast<double>(count) * 100.0);
}

ProgressWindow::ProgressWindow(JoinData record, Runner run, JournalSink& journal)
    : QMainWindow(nullptr)
    , run_(std::move(run))
    , journal_(journal)
{
    set_up_window(*this);
    // The form leaves its own value in the bar; the user first sees 0.
    progressBar->setValue(0);
    connect(decline, &QPushButton::clicked, this, &ProgressWindow::doAction);
    data = std::move(record);
}

void ProgressWindow::centerOnScreen()
{
    center_on_screen(*this);
}

namespace {

// The bar moves after each stage that passes. QProgressBar repaints itself
// at once, so it moves although the event loop waits for the join.
class Bar : public StageObserver {
public:
    explicit Bar(QProgressBar& bar) : bar_(bar) {}
    void passed(std::size_t index, std::size_t count) override
    {
        bar_.setValue(progress_after(index, count));
    }

private:
    QProgressBar& bar_;
};

} // namespace

void ProgressWindow::doAction()
{
    // Hidden first: the event loop gets no control back before this window
    // is hidden, so the join cannot be started twice.
    decline->hide();
    progressBar->setValue(1);

    // Every non-zero status fails, the join tool's included: its output is
    // never read here.
    Bar bar(*progressBar);
    RunResult outcome;
    if (is_run_command(run_)) {
        // The machine's own run: under the machine lock, in a child process
        // that finishes the run even if this window dies (see run_child.h).
        // This thread blocks on the child's reports as it would on a stage.
        MachineLock lock;
        std::string refusal;
        if (!take_or_refuse(lock, Action::join, FrontEnd::wizard,
                            RunSubject{data.domain_name, data.login, data.host}, journal_, &refusal)) {
            refuse_while_locked(refusal);
            close();
            QCoreApplication::exit(1);
            return;
        }
        outcome = run_join_in_child(data, lock, bar);
    } else {
        const RunPlan plan{Action::join, FrontEnd::wizard,
                           RunSubject{data.domain_name, data.login, data.host}, Tolerance::none, "",
                           password_forms(data.password)};
        outcome = run_stages(plan, join_stages(data), run_, bar, journal_);
    }
    run_id_ = outcome.run_id;
    if (!outcome.succeeded()) {
        open_error();
        return;
    }

    // Leaves the full bar in sight for a moment before the outcome.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    open_result();
}

void ProgressWindow::open_result()
{
    hand_over(*this, window, std::make_unique<ResultWindow>(run_, run_id_, journal_));
}

void ProgressWindow::open_error()
{
    hand_over(*this, window, std::make_unique<ErrorWindow>());
}
