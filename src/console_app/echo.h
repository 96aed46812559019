#pragma once

#include <iostream>
#include <string>
#include <unistd.h>

#include "domain_install/stage_run.h"

// The console's echo: each stage's command line, written before it runs.
//
// The echo only informs, while the stages change the machine, so a line
// that cannot be written (a reader that has gone, as with `| head -1`, a
// full disk) never stops the run. The first such failure is reported once on
// `complaints`, with the system's reason; later lines are still tried, since
// a passing fault may clear. Nothing here changes the program's status. Nor
// does a reader that stops reading hold a stop: a line that waits for room
// is given up at the first stop signal (write_unless_stopped), and the run
// then ends as stopped.
//
// The program must ignore SIGPIPE, or writing to a pipe without a reader
// would still end it.
class Echo {
public:
    // `fd` is not owned; `complaints` must outlive the Echo.
    explicit Echo(int fd = STDOUT_FILENO, std::ostream& complaints = std::cerr);

    // Writes `text` and a line end, whole, before returning, unless a stop
    // signal comes first. Never throws.
    void line(const std::string& text);

private:
    int fd_;
    std::ostream& complaints_;
    bool lost_ = false;
};

// The program's echo on standard output, shared by the join and the removal
// (one report per run). Writes through Echo::line.
void echo_stage(const std::string& text);

// The console's view of a run: each stage's shown line, through echo_stage,
// before the stage runs.
class EchoObserver : public StageObserver {
public:
    void starting(std::size_t index, std::size_t count, const Stage& stage) override;
};
