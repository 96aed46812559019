#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "domain_install/command_output.h"
#include "common/stop_signals.h"

// Running one stage: a command line through the shell, its output captured,
// stop signals passed on to it (see stage_signals.h for their set-up).

// What run_command reports: the command's standard output, byte for byte
// (after a stop signal, perhaps only its last part: see run_command), and
// its exit status (0 means success).
struct CommandResult {
    CommandOutput output;
    int status = 0;
    // The stop signal (see STOP_SIGNALS) that arrived while the command ran
    // (within a recorded run, since the run began: see begin_recorded_run)
    // and was passed on to it, or 0. The caller should run no further stage,
    // and end by it (end_by_stop_signal) once it has said what it must.
    int stop_signal = 0;
    // When the program's standard error is not a terminal: the last part (up
    // to ERRORS_KEPT bytes) of what the stage wrote on its standard error,
    // which was also passed on to the program's. Else empty: the stage wrote
    // to the terminal itself.
    std::string errors = {};
    // Whether `errors` lost bytes before its first: that line is then the
    // end of a line, which may have held the start of a password; see
    // Redactor::Cut.
    bool errors_cut = false;
    // Whether `output` was not read to its end (a stop signal, no memory):
    // its last line is then unfinished, and its rest, unread, may hold the
    // rest of a password. The bytes are kept as read, since finding that
    // line's start could mean scanning gigabytes on the way to the record;
    // the record leaves out what follows the last line end it keeps.
    bool output_unfinished = false;
};

// How much of a stage's standard error CommandResult::errors keeps.
inline constexpr std::size_t ERRORS_KEPT = 16 * 1024;

// How much of the end of a stage's standard output is kept at least, once a
// stop signal has come (see run_command).
inline constexpr std::size_t STOPPED_OUTPUT_KEPT = 1024 * 1024;

// Runs `command` as `/bin/sh -c command` and waits for its end.
//
// The child inherits the environment, the working directory, standard input
// and the caller's signal mask; it gets the default action
// for SIGPIPE and SIGCHLD, whatever the program does with them. Its standard
// output is a pipe that is read until every writer has closed it (a
// background process holding it open is waited for), except after a stop
// signal: once one has arrived and the stage has ended (its shell, and every
// process still in its process group), the pipe is closed unread, so that a
// daemon that the stage started (one that left the group) cannot hold the
// program. From a stop signal on, the memory that holds the output grows no
// more (a stage that holds out may write on until the second signal): when
// it is full, its last STOPPED_OUTPUT_KEPT bytes are kept and the rest is
// dropped, so the result's output may then be only the last part of what
// the stage wrote (never less than STOPPED_OUTPUT_KEPT bytes of it).
// No descriptor above 2 reaches the child.
//
// Standard error: when the program's own is a terminal, the child inherits
// it, so that the administrator sees it live and a tool may use the
// terminal. Otherwise (a file, a pipe, the wizard started from a menu) it is
// a pipe of its own, relayed as an inherited standard error would pass it:
// every byte goes on to the program's standard error as it arrives, and a
// reader that takes its time (a pager, a stalled SSH session) slows the
// stage, which then waits in its own writes, with nothing lost. The relay
// never holds a stop: from the first stop signal nothing more is passed on
// and a write that waits for room is abandoned. A write that fails (the
// reader has gone) ends the passing on for the rest of that stage, said
// once in one line on standard error where that can still be written; the
// stage runs on. While the stage runs, the last part of what it wrote is
// kept in the result's `errors`. The run waits until the stage's shell has
// ended and its standard output is closed, and then passes on what the pipe
// already holds; it never waits for a process that the stage left behind
// holding the pipe. That pipe stays open, and is read and passed on
// whenever the runner waits, until the program ends: such a process's later
// writes neither block it nor kill it (no SIGPIPE, no EPIPE), and are no
// longer kept.
//
// The child leads a process group of its own, so that a stop signal can
// reach every process of the stage (the shell does not exec its last
// command) and never the program's own group or a pipeline around it.
// Every signal passed on to that group is followed by SIGCONT, so that a
// stage stopped by job control (SIGTTIN, SIGTTOU, SIGSTOP) still ends.
//
// When standard input is the controlling terminal and the program's group is
// in its foreground, the stage's group holds the foreground while it runs, as
// a shell's foreground job does: it can read the terminal, and Ctrl-C and
// Ctrl-\ reach it instead of the program. A program started in the
// background hands the terminal over when it is brought to the foreground
// (`fg`: a SIGCONT that finds its group in the foreground), so that a stage
// stopped by reading the terminal goes on. A stage on a terminal ignores
// Ctrl-Z, which would otherwise stop it with the terminal in its hands. The
// program takes the foreground back as soon as the stage's shell has ended.
//
// The terminal rule: a stage that held the foreground and whose shell was
// killed by SIGINT or SIGQUIT got that signal from the terminal's key, which
// the program's own group, and whatever script or pipeline started the
// program in it, did not see. It counts as that stop signal sent to the
// program, and end_by_stop_signal then sends it to the program's whole
// process group, as the terminal would have, so that the calling script
// stops too. A program started as a job of its own (an interactive shell's
// command line) is alone in its group and simply ends by the signal.
//
// Returns the captured output and the status: the shell's exit code, or the
// negative signal number when the shell was killed. A line that cannot run
// at all (no shell, no process, a spawn set-up that cannot be made, a NUL
// byte in the line, which the shell would never see past) gives status 127,
// and nothing runs. When memory runs out, the output read so far is kept and
// the pipe closed early. Never throws, writes nothing itself and sets no
// time limit.
//
// What is kept never ends in a part of a line whose rest was not read (it
// may have held the start of a password): an output whose reading ended
// early (memory ran out, or a stop closed the pipe unread), and standard
// error that a process left behind still holds, lose their last line unless
// it is whole. The part of a line at the start of `errors` is marked by
// `errors_cut`.
CommandResult run_command(const std::string& command);

// run_command, with the stage's environment this program's own with
// `variables` ("NAME=value" each) set in it, replacing any of the same name:
// for a value that only the stages may see (the removal's private
// credentials cache, KRB5CCNAME). The program's own environment is not
// changed.
CommandResult run_command_in(const std::string& command, const std::vector<std::string>& variables);

// How the drivers and windows run their stages; tests replace it.
using Runner = std::function<CommandResult(const std::string&)>;
