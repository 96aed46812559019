#pragma once

#include <cstddef>

#include "common/stop_signals.h"

// The program's signal set-up around its stages: a stop signal that arrives
// while a stage runs goes to the stage (see run_command), and ends the
// program only once the stage has ended and been recorded.

// Sets up the program's signals (through sigchain.h); call it once, early
// in main:
// - SIGCHLD gets its default action back (a parent may start us with it
//   ignored, and then no stage's status could be read);
// - the STOP_SIGNALS get a handler. While run_command runs a stage, such a
//   signal sent to the program is passed on to the stage's whole process
//   group and given in run_command's result (stop_signal), which it returns
//   once the stage has ended. A second stop signal, once the first was
//   passed on (or, by the terminal rule, reached the stage from the
//   terminal), sends SIGKILL to that group instead, so that a stage that
//   ignores or blocks the first still ends; the result still gives the
//   first. Nothing else limits a stage's time. Within a recorded run
//   (begin_recorded_run) a stop signal that comes while no stage runs is
//   noted (stop_signal_seen) for the run to record its end and end by it;
//   outside one the program ends by the signal at once, as it would without
//   a handler. Any second stop signal also arms a last resort: half a
//   second later the program ends by the first signal whatever it is doing,
//   so that no reader, stage or journal can hold it. A signal that was
//   ignored when the program started (nohup, a background job of a script)
//   stays ignored, for the program and its stages;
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
// stage), or 0. Async-signal-safe.
int stop_signal_seen();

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
