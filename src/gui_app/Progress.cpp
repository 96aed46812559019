#include "gui_app/Progress.h"

#include <chrono>
#include <string>
#include <thread>
#include <utility>

#include <QCoreApplication>
#include <QProgressBar>
#include <QPushButton>

#include "gui_app/Error.h"
#include "gui_app/Result.h"
#include "gui_app/gui_app.h"
#include "gui_app/look.h"

int progress_after(std::size_t index, std::size_t count)
{
    return static_cast<int>(static_cast<double>(index + 1) / static_cast<double>(count) * 100.0);
}

ProgressWindow::ProgressWindow(JoinData record, Launcher& launcher)
    : QMainWindow(nullptr)
    , launcher_(launcher)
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
    // never read here. This thread blocks on the stage child's reports as it
    // would on a stage.
    Bar bar(*progressBar);
    const Launch launch = launcher_.join(data, bar);
    data.password.clear();
    if (launch.refusal) {
        refuse_while_locked(*launch.refusal);
        close();
        QCoreApplication::exit(launch.refused_status);
        return;
    }
    run_id_ = launch.run.run_id;
    if (!launch.run.succeeded()) {
        open_error();
        return;
    }

    // Leaves the full bar in sight for a moment before the outcome.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    open_result();
}

void ProgressWindow::open_result()
{
    hand_over(*this, window, std::make_unique<ResultWindow>(launcher_, run_id_));
}

void ProgressWindow::open_error()
{
    hand_over(*this, window, std::make_unique<ErrorWindow>());
}
