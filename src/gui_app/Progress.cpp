#include "gui_app/Progress.h"

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <QProgressBar>
#include <QPushButton>

#include "domain_install/scripts.h"
#include "gui_app/Error.h"
#include "gui_app/Result.h"
#include "gui_app/look.h"

int progress_after(std::size_t index, std::size_t count)
{
    return static_cast<int>(static_cast<double>(index + 1) / static_cast<double>(count) * 100.0);
}

ProgressWindow::ProgressWindow(JoinData record, Runner run)
    : QMainWindow(nullptr)
    , run_(std::move(run))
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

void ProgressWindow::doAction()
{
    // Hidden first: the event loop gets no control back before this window
    // is hidden, so the join cannot be started twice.
    decline->hide();
    progressBar->setValue(1);

    const std::vector<std::string> stages = get_stages(data);
    for (std::size_t index = 0; index < stages.size(); ++index) {
        // Every non-zero status fails, the join tool's included: its output
        // is never read here.
        if (run_(stages[index]).status != 0) {
            open_error();
            return;
        }
        // QProgressBar repaints itself at once, so the bar moves although
        // the event loop waits for the join.
        progressBar->setValue(progress_after(index, stages.size()));
    }

    // Leaves the full bar in sight for a moment before the outcome.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    open_result();
}

void ProgressWindow::open_result()
{
    hand_over(*this, window, std::make_unique<ResultWindow>(run_));
}

void ProgressWindow::open_error()
{
    hand_over(*this, window, std::make_unique<ErrorWindow>());
}
