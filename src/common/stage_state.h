#pragma once

// What the stop-signal handlers (stage_signals.cpp) and the runner
// (run_command.cpp) share while a stage runs. Internal to those two files.
//
// Every member is a lock-free atomic, so a handler may touch it (it may run
// on any thread of the program, the toolkit's included).

#include <atomic>
#include <cstddef>
#include <sys/types.h>

#include "common/spawn.h"  // pass_on, lift_above_stdio

namespace stage_state {

// 0 while no stage runs, STARTING while one is being spawned, and then the
// stage's process group (the id of the shell, which leads it).
inline constexpr pid_t STARTING = -1;
extern std::atomic<pid_t> group;
// The first stop signal that arrived while the stage ran (within a recorded
// run: since the run began), or 0.
extern std::atomic<int> stop_signal;
// Whether a recorded run is open (begin_recorded_run): a stop signal while
// no stage runs is then noted rather than acted on at once.
extern std::atomic<bool> in_run;
// Whether a second stop signal asked for the stage's group to be killed.
extern std::atomic<bool> kill_requested;
// Whether stop_signal reached the stage through the terminal, unseen by the
// program's own group (the terminal rule).
extern std::atomic<bool> stop_from_terminal;
// Handlers between their look at `group` and their kill: the group id is
// not given up (its leader is not reaped) while any is.
extern std::atomic<int> handlers_busy;
// Whether the stage's group holds the terminal's foreground (given at its
// start, or by the SIGCONT of an `fg`), and whether a SIGCONT may still give
// it (until the stage's shell has ended).
extern std::atomic<bool> has_terminal;
extern std::atomic<bool> terminal_may_move;
// A pipe on which a handler wakes the reader of the stage's output after a
// stop signal; -1 until forward_stop_signals made it.
extern std::atomic<int> wake_write;
extern std::atomic<int> wake_read;

// Waits until no handler is between its look at `group` and its kill.
void wait_for_handlers();

// A way to write to one of the program's outputs that never blocks: a pipe
// or terminal through a non-blocking description of its own, a socket with
// MSG_DONTWAIT, anything else (a file) as it is.
struct Output {
    int fd = -1;
    bool socket = false;
};

// The Output for `fd`: made once for each file that `fd` refers to, and kept
// open until the program ends (a relay may hold it). Past a few such files,
// `fd` as it is.
Output output_for(int fd);

// One write to `out`: as write(2), -1 with EAGAIN when there is no room now.
// Never raises SIGPIPE on a socket.
ssize_t write_some(const Output& out, const void* data, std::size_t size);

// Drains the wake-up pipe, once poll found it readable.
void drain_wake();

} // namespace stage_state
