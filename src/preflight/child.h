#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// Bounded children of --state: a program whose answer is read (systemctl),
// or a piece of this program's own work that a library may make wait
// without end (libkrb5 reading krb5.conf), done in a child. Each child
// leads a process group of its own; one that has not ended in time is
// killed with that whole group (kill(-group, SIGKILL)), so nothing it
// started lives on. While one runs, a stop signal sent to this program
// kills the child's group too before ending the program by that signal:
// its own group no longer gets the terminal's Ctrl-C.

// What the child `argv` (found on PATH) wrote on its standard output
// (the first 64 KiB of it), once it has closed it and ended, both within
// `limit`; else nullopt and `error` says why: it could not be started, or
// it did not end in time (it is then killed). Standard input and error go
// to /dev/null; its exit status is not judged, since systemctl fails
// whenever one unit is not as asked.
std::optional<std::string> child_output(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                                        std::string& error);

// What `work` returned (the first 64 KiB of it), run in a child made by
// fork, once the child has ended, within `limit`; else nullopt and `error`
// says why: it could not be made, it did not end in time (it is then
// killed), or it ended without giving its answer (a crash). The child
// ends with _exit, running no handler of this program's; it dies with
// this program too (PR_SET_PDEATHSIG). Call it only while this program has
// one thread: after fork the child has only the calling one.
std::optional<std::string> forked_output(const std::function<std::string()>& work,
                                         std::chrono::milliseconds limit, std::string& error);
