#pragma once

#include "domain_install/stop_signals.h"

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
//   first. Nothing else limits a stage's time. When no stage runs, the
//   program ends by the signal at once, as it would without a handler. A
//   signal that was ignored when the program started (nohup, a background
//   job of a script) stays ignored, for the program and its stages;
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
