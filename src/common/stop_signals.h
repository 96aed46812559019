#pragma once

#include <csignal>

// The stop signals: each ends a run, the running stage with it, and so
// the program, as killed by that signal. SIGINT and SIGQUIT are the
// terminal's keys (Ctrl-C, Ctrl-\); SIGTERM and SIGHUP come from outside.
// The runner and the password prompt handle the same list.
inline constexpr int STOP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
