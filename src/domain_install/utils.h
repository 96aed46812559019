#pragma once

#include <functional>
#include <string>

// What run_command reports: the command's standard output, byte for byte,
// and its exit status (0 means success).
struct CommandResult {
    std::string output;
    int status = 0;
};

// Runs `command` as `/bin/sh -c command` and waits for its end.
//
// The child inherits the environment, the working directory, standard input
// and standard error; its standard output is a pipe that is read until every
// writer has closed it (a background process holding it open is waited for).
// No descriptor above 2 reaches the child.
//
// Returns the captured output and the status: the shell's exit code, or the
// negative signal number when the shell was killed. A line that cannot run
// at all (no shell, no process, a NUL byte in the line, which the shell
// would never see past) gives status 127. Never throws for a failed command,
// writes nothing itself and sets no time limit.
CommandResult run_command(const std::string& command);

// How the drivers and windows run their stages; tests replace it.
using Runner = std::function<CommandResult(const std::string&)>;
