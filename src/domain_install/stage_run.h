#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/run_journal.h"
#include "domain_install/scripts.h"
#include "domain_install/utils.h"

class MachineLock;

// Running a stage list: the one loop that the console drivers, the progress
// window and the reboot share. It runs the stages front to back through a
// runner, judges each by its status, stops at the first failure, tells an
// observer what happens (the echo, the bar) and records the run in the
// journal. The console runs it in its own process, the wizard in a stage
// child of its own (run_child.h says why).

// Which failures a run lets pass.
enum class Tolerance {
    none,           // any non-zero status fails: the removal, the wizard, the reboot
    server_answer,  // the console join: see tolerated()
};

// How much of the end of a stage's output its record reads: the entry's kept
// output is taken from the last RECORD_WINDOW bytes alone (record_window), and
// so, after a stop signal, is the join tool's answer (tolerated). So the
// record takes as long after gigabytes of output as after a line: a second
// stop signal, which ends the program half a second later, finds it made.
// At least the redactor's LINE_EXAMINED, so that the one long line that fills
// the window is judged as a whole one would be.
inline constexpr std::size_t RECORD_WINDOW = 128 * 1024;

// Whether `result` of `stage` is a failure that `tolerance` lets pass. Under
// server_answer, only the join stage (Stage::join) exiting with a status from 1 to
// 128 whose captured output contains "server = " (its "already joined"
// answer); in the output of a stage that a stop signal ended
// (result.stop_signal), only its last RECORD_WINDOW bytes are searched. A
// negative status, or one above 128, is a tool killed by a signal, directly
// or through the shell: a crash, whatever it printed.
bool tolerated(Tolerance tolerance, const Stage& stage, const CommandResult& result);

// The part of `text` (what a stage wrote) from which its entry keeps why
// (reason_tail): `text` itself when it is at most RECORD_WINDOW bytes long,
// else a last part of its last RECORD_WINDOW bytes, trailing line ends
// dropped, that begins at a line's start, or, when no line end is left in
// them, at their start (the end of one long line, which the redactor judges
// by its end alone). A line that an occurrence of a password with a line end
// (one of `secrets`, or that with CR LF line ends) reaches from before that
// start is left out too, since the redactor would hide it only with the
// rest. So the entry keeps the same lines as from the whole of `text`, or
// fewer of the last ones (where those hidden or long lines reach back beyond
// the window). The work is bounded by RECORD_WINDOW and the secrets' size.
std::string_view record_window(std::string_view text, const std::vector<std::string>& secrets);

// What the front end shows of a run. Both calls default to nothing.
class StageObserver {
public:
    virtual ~StageObserver() = default;
    // Stage `index` (from 0) of `count` is about to run.
    virtual void starting(std::size_t index, std::size_t count, const Stage& stage);
    // It has ended with status 0, or with a failure that was tolerated.
    virtual void passed(std::size_t index, std::size_t count);
};

// What a run is: what the journal records of it, and which failures it
// lets pass.
struct RunPlan {
    Action action;
    FrontEnd front_end;
    RunSubject subject;
    Tolerance tolerance = Tolerance::none;
    std::string run_of;  // a reboot: the id of the run it follows
    // The passwords that the run's Redactor hides in its journal entries, in
    // what they keep of a stage's output and in the environment the stages
    // inherit (password_forms).
    std::vector<std::string> secrets = {};
    // The machine lock that this process holds for the run, if any: the
    // run's id is noted in it (MachineLock::note_run) as the run starts, so
    // that a refused run can name it.
    MachineLock* lock = nullptr;
};

struct RunResult {
    std::string run_id;
    // The index (from 0) of the stage that failed and stopped the run;
    // nullopt when every stage passed or was tolerated.
    std::optional<std::size_t> failed;

    bool succeeded() const { return !failed; }
};

// Runs `stages` in order through `run`, one at a time: tells `observer`
// before each stage starts and after each stage that passes; stops at the
// first stage that fails and is not tolerated. Records in `journal` the run's
// start, every stage that ran and the run's end. The entry of a stage that
// failed or was tolerated keeps the last part of its standard output and
// (where the runner captured it) of its standard error, redacted
// (reason_tail of their record_window); every field of every entry passes
// Redactor(plan.secrets).
// Before the first stage, every variable of this process's environment that
// reveals a password is masked (mask_environment), so that no stage inherits
// it. The run's id goes into plan.lock, when given.
//
// A stop signal ends the run wherever it comes after the start entry: a
// stage that it ended (its result's stop_signal) is recorded, and so is the
// run's end as "stopped" with that stage; one that came while no stage ran
// (between stages, while the echo waited) ends the run as "stopped" with
// the last stage that ended (0: none) before the next one starts. Then
// `stop` is called with the signal. `stop` defaults to end_by_stop_signal,
// which ends the program and does not return: no later stage runs. Should
// it return, the run counts as failed at that stage (a stop between stages:
// at the stage that did not start). A stop signal that comes as the end of
// a failed or successful run is recorded calls `stop` too.
RunResult run_stages(const RunPlan& plan, const std::vector<Stage>& stages, const Runner& run,
                     StageObserver& observer, JournalSink& journal,
                     void (*stop)(int) = end_by_stop_signal);

// The reboot, after the run `run_of` succeeded: REBOOT_SCRIPT as a run of
// its own (action reboot, one stage, no subject), unechoed, its id noted in
// `lock` when given. Its status is recorded and otherwise ignored.
void run_reboot(FrontEnd front_end, const std::string& run_of, const Runner& run,
                JournalSink& journal, MachineLock* lock = nullptr);
