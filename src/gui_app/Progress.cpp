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
#include "gui_app/runner.h"

int progress_after(std::size_t index, std::size_t count)
{
    return static_cast<int>(static_cast<double>(index + 1) / static_cast<double>(count) * 100.0);
}

ProgressWindow::ProgressWindow(JoinData record)
    : QMainWindow(nullptr)
    , data(std::move(record))
{
    setupUi(this);
    // Set again outside the translation lookup, so that the title never
    // depends on a translator.
    setWindowTitle(QString::fromUtf8(WINDOW_TITLE));
    centerOnScreen();
    // The form leaves its own value in the bar; the user first sees 0.
    progressBar->setValue(0);
    connect(decline, &QPushButton::clicked, this, &ProgressWindow::doAction);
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
        if (window_runner()(stages[index]).status != 0) {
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
    window = std::make_unique<ResultWindow>();
    window->show();
    hide();
}

void ProgressWindow::open_error()
{
    window = std::make_unique<ErrorWindow>();
    window->show();
    hide();
}
