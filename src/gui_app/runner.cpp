/*
 * Keeps one process-wide Runner, at first run_command, which set_window_runner replaces and
 * window_runner lends out by reference.
 */
#include "gui_app/runner.h"

#include <utility>

namespace {

Runner& current()
{
    static Runner runner = run_command;
    return runner;
}

} // namespace

const Runner& window_runner()
{
    return current();
}

Runner set_window_runner(Runner runner)
{
    Runner previous = std::move(current());
    // The line above moved the stored runner out, so it must be filled again here.
    current() = runner ? std::move(runner) : Runner(run_command);
    return previous;
}
