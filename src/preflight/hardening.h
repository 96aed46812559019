#pragma once

// The start-up hardening of korvana-join-check, which takes a password on
// its command line. (korvana-join needs the same; until the package has one
// start-up for both, this is the check's own.)

// Makes the process not dumpable (prctl PR_SET_DUMPABLE 0: no core dump, and
// other processes of the same user can neither trace it nor read its memory
// through /proc) and sets its core size limit to 0. Call first thing in
// main, before any secret is read. Failures are ignored: they leave the
// process as it started.
void harden_process();

// Overwrites `value`, a string inside the program's own argv, byte for byte
// with '*' in place, so that /proc/PID/cmdline (ps, top) shows stars from
// now on. Its length stays visible. The caller copies the value first.
// Does nothing for nullptr.
void hide_argument(char* value);
