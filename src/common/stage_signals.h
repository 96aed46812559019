#pragma once

#include <cstddef>
#include <functional>
#include <sys/types.h>

#include "common/stop_signals.h"

// The one forwarding of the stop signals, for both programs: a stop signal
// that arrives while a process group of ours runs (a stage, see
// run_command; the wizard's stage child, see run_join_in_child) goes to that
// group, and ends the program only once the group has ended and the run has
// been recorded; within a recorded run that runs no group (between stages,
// while korvana-join-check's checks wait on the network) it is noted for
// the run to record its end and end by it.

// Sets up the program's signals (through sigchain.h); call it once, early
// in main:
// - SIGCHLD gets its default action back (a parent may start us with it
//   ignored, and then no stage's status could be read);
// - the STOP_SIGNALS get a handler. While a stop target runs (see
//   StopTarget below; run_command runs a stage as one), such a signal sent
//   to the program is passed on to the target's whole process group and
//   given in run_command's result (stop_signal), which it returns once the
//   stage has ended. A second stop signal, once the first was passed on
//   (or, by the terminal rule, reached the stage from the terminal), sends
//   SIGKILL to a stage's group instead, so that a stage that ignores or
//   blocks the first still ends; the result still gives the first. A child
//   target gets the second as it came. Nothing else limits a stage's time.
//   Within a recorded run (begin_recorded_run) a stop signal that comes
//   while no target runs is noted (stop_signal_seen) for the run to record
//   its end and end by it; outside one the program ends by the signal at
//   once, as it would without a handler. Any second stop signal but one
//   passed on to a child target also arms a last resort: half a second
//   later the program ends by the first signal whatever it is doing, so
//   that no reader, stage or journal can hold it. A signal that was ignored
//   when the program started (nohup, a background job of a script) stays
//   ignored, for the program and its stages;
// - a SIGCONT that the program receives is passed on to the running stage's
//   group, after handing it the terminal when the program has just been
//   brought to the foreground (see run_command).
void forward_stop_signals();

// Ends the program as killed by `sig`, as run_stages does after a stage that
// a stop signal ended: flushes standard output and error, gives `sig` its
// default action back and raises it; when `sig` reached the last stage
// through the terminal (the terminal rule of run_command), it is sent to the
// program's whole process group instead. The invoking shell reports
// 128 + its number. Never returns.
[[noreturn]] void end_by_stop_signal(int sig);

// What must not outlive the program (the removal's private credentials
// cache): `cleanup`, async-signal-safe, is called once just before the
// program ends by a stop signal, wherever that happens: end_by_stop_signal,
// a stop signal outside a run, the last resort after a second one. One at a
// time; nullptr sets none. The code that set it still cleans up itself on
// every other way out.
void at_stop_end(void (*cleanup)());

// The span of a recorded run, from just before its start entry to its end
// entry (run_stages): meanwhile a stop signal that comes between stages, or
// while the echo waits, is noted instead of ending the program at once.
// begin_recorded_run forgets what an earlier run noted; end_recorded_run
// returns the stop signal noted and not yet acted on (0: none), for the
// caller to end by.
void begin_recorded_run();
int end_recorded_run();

// The first stop signal of the current run (or, outside one, of the running
// stop target), or 0. Async-signal-safe.
int stop_signal_seen();

// Within a recorded run: runs `work` (a copy of it) on a thread of its own,
// started with the stop signals, SIGCONT and SIGALRM blocked, so that no
// handler interrupts what it waits for, while the calling thread waits for
// its end or for a stop signal, whichever comes first. Returns that signal
// (noted in the run, perhaps before the call), leaving the work running:
// the caller records the stop and ends the program by it
// (end_by_stop_signal), and must keep alive whatever the work uses until
// then. Once the work has returned first, returns the stop signal noted by
// then, or 0. For work that waits in its own bounded ways
// (korvana-join-check's network checks) and that a Ctrl-C must not wait
// for. Where no thread can be started, runs `work` on the calling thread
// and then returns the stop signal noted meanwhile, or 0. A stop signal is
// only noted within a recorded run; outside one it ends the program at
// once, as forward_stop_signals says.
int run_unless_stopped(const std::function<void()>& work);

// --- The stop target ----------------------------------------------------------
//
// The one process group that the handlers pass stop signals on to while it
// runs. Its maker calls, in order: forget_stop_outside_run (unless it wants
// an earlier stop of the run to count), stop_target_starting,
// stop_target_started once it has spawned the group's leader (or failed
// to), and stop_target_ended once the leader has ended. One target at a
// time; for ordinary code on one thread, not for handlers.

enum class StopTarget {
    // A stage (run_command), in a process group of its own: a second stop
    // signal kills the group and arms the last resort; a SIGCONT that the
    // program receives is passed on to it, and may hand it the terminal.
    stage,
    // A program of ours that handles the stop signals itself (the wizard's
    // stage child, which leads a session of its own and kills its stage at
    // the second): every stop signal is passed on to it as it came, and
    // neither the kill nor the last resort are the caller's.
    child,
};

// Outside a recorded run, forgets the stop signal that an earlier target
// got, so that only one from now on counts; within one, keeps what was
// noted since the run began.
void forget_stop_outside_run();

// Just before the target's leader is spawned: a stop signal from now on is
// noted for it, not acted on at once. `foreground`: a stage that gets the
// terminal's foreground at its spawn.
void stop_target_starting(StopTarget target, bool foreground = false);

// Once the leader of the target's group is spawned, as `leader`: passes on
// the stop signal noted meanwhile (and, for a stage, the kill that a second
// asked for). With -1, nothing could be spawned: there is no target any
// more, as after stop_target_ended.
void stop_target_started(pid_t leader);

// Once the leader has ended (waited for with WNOWAIT, not yet reaped): when
// this returns, no handler signals the group any more, nor is one still at
// its kill, so that the leader may be reaped without a signal reaching
// another process that took its id.
void stop_target_ended();

// Whether the stage's group holds the terminal's foreground: given at its
// spawn (stop_target_starting), or by the SIGCONT of an `fg` while its shell
// runs.
bool stage_has_terminal();

// The stage's shell has ended: from when this returns, no SIGCONT hands the
// terminal over any more (nor is a handler still at it).
void stage_shell_ended();

// The terminal rule (run_command): the shell of a stage that held the
// terminal was killed by `key`'s signal (SIGINT, SIGQUIT), which the
// program's own group did not see. It counts as that stop signal sent to the
// program, unless one came first; end_by_stop_signal then sends it to the
// program's whole group.
void stop_by_terminal_key(int key);

// The wake-up: a pipe's reading end that a stop signal's handler makes
// readable, for a poll that must not outlast a stop (-1 until
// forward_stop_signals has made it). Non-blocking; drain_stop_wake empties
// it once poll found it readable.
int stop_wake_fd();
void drain_stop_wake();

// --- Writing without waiting past a stop ---------------------------------------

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

// How write_unless_stopped ended.
enum class WriteEnd {
    written,  // every byte
    stopped,  // a stop signal came first or meanwhile: the rest is abandoned
    failed,   // a write failed (errno says why): the reader has gone, a full disk
};

// Writes the `size` bytes at `data` to `fd` (1 or 2, or a descriptor of the
// program's own), as write_all does, except that it never waits past a stop
// signal: whoever reads `fd` may stop reading for as long as they like, and
// the first stop signal (before the call or during it) abandons what is not
// yet written. A pipe or terminal is written through a non-blocking
// description of its own (opened once through /proc/self/fd, so that the
// flags of the description that `fd` shares with other processes stay as
// they are), a socket with MSG_DONTWAIT; the wait for room is a poll that
// the stop-signal handlers wake. A file is written as it is. A reader that
// has gone fails it with EPIPE (the program ignores SIGPIPE; a socket never
// raises it).
WriteEnd write_unless_stopped(int fd, const void* data, std::size_t size);
