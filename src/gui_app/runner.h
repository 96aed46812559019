#pragma once

// The runner through which the windows run command lines: the progress
// window its join stages, the success window the reboot command. It is
// run_command unless something has put another in its place; the window
// tests do, so that no real stage ever runs on the test machine.

#include "domain_install/utils.h"

// The current runner. Only the event thread calls it.
const Runner& window_runner();

// Puts `runner` in place and returns the one it replaces. An empty runner
// restores run_command.
Runner set_window_runner(Runner runner);
