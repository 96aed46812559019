#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain_install/join_data.h"
#include "domain_install/machine_lock.h"
#include "domain_install/stage_run.h"

// The wizard's stage list in a child process of its own, so that a join
// that has begun runs to its end, or to its first failure, and records its
// end even when the window that shows it dies: a window manager's
// "Force Quit" (SIGKILL), or its X connection cut.
//
// The wizard is a multi-threaded Qt process, so the child is not a fork of
// it that goes on running C++: it is the program itself, started afresh from
// /proc/self/exe (the very file that runs, even if a package upgrade has
// replaced the path since) in a hidden mode. The child:
// - leads a session of its own: no controlling terminal, and no signal sent
//   to the window's process group or session reaches it;
// - has no descriptor but the standard three, its channel to the window
//   (3) and the machine lock (4): no X connection, nothing of Qt's;
// - gets the join's data, password included, over its channel, never in
//   its arguments or its environment;
// - holds the machine lock, whose descriptor it inherits (the window closes
//   its own copy once the child has it), until it ends;
// - runs the stages through the same run_stages, run_command and journal as
//   the console does, with the console's stop signals (forward_stop_signals):
//   a stop signal sent to the window is passed on to the child and by it to
//   the stage, and the run ends as stopped;
// - reports each stage's start and pass, and the run's end, on its channel.
//   When the window has gone, it finishes the run without a word, and
//   never reboots: the reboot needs the user's answer, which the window
//   asks for and runs itself, under the lock, once the join has ended.
//
// The console runs its stages in its own process, not through the child:
// its signal rules stay as they are, and they need the stage in the
// program's own session. The stage holds the terminal's foreground while it
// runs (the join tool may ask on it, Ctrl-C and Ctrl-\ reach it), job
// control hands the terminal back and forth, and the terminal rule passes a
// key's signal on to the script that started the program. A child in a
// session of its own would have no terminal to hand over. Nor does the
// console need it: it is not a window that a desktop may kill for not
// answering, and a stop signal sent to it stops the run as intended.

// The environment variable that makes the program the stage child: the
// number of the inherited descriptor of its channel. Set by
// run_join_in_child for the child alone, and read (and removed) before the
// command line is parsed, so that the console's options stay exactly as
// they are. It is internal, and not documented to users.
inline constexpr char STAGE_CHILD_VARIABLE[] = "KORVANA_JOIN_STAGE_CHILD";

// When this process was started as the stage child (STAGE_CHILD_VARIABLE
// names descriptor 3, and that is a connected local stream socket: the
// window's channel), does the child's part and returns the status to end
// with: 0 once the run has ended (passed or failed: the journal and the
// channel say which), 1 when the child could not start (no root, no join's
// data, a descriptor that does not hold the machine lock), having run
// nothing. A run that a stop signal ended ends the child by that signal
// instead (run_stages). The variable is removed whenever it is set; set by
// anyone else, or to anything else, it is ignored: nullopt, having done
// nothing else, as in any other process, and the program runs as its
// options say. Call it first in main, after the signal set-up
// (forward_stop_signals) and before anything else.
//
// The child runs its stages through `run`, records the run in `journal`
// (the system journal when null) and takes over the lock at `lock_path`.
// The program's own are the defaults; a program whose launcher locks another
// file (a test's) hands its child that file, and a runner of its own.
std::optional<int> stage_child_main(const Runner& run = run_command, JournalSink* journal = nullptr,
                                    const std::string& lock_path = MACHINE_LOCK_PATH);

// The window's side: runs the wizard's join of `data` (join_stages,
// Action::join, FrontEnd::wizard, no failure tolerated) in a stage child,
// and blocks until the child has ended, telling `observer` what the child
// reports, as run_stages does, on the calling thread (with an empty Stage:
// the window shows no command line).
//
// `lock` must be held; its descriptor goes to the child, and `lock` is
// released (this process's copy closed) as soon as the child has started.
// The child is the stop target (StopTarget::child, stage_signals.h) while it
// runs: a stop signal that this process gets meanwhile is passed on to it,
// every one as it came, by the handlers of forward_stop_signals, which main
// sets up first (a signal ignored at the program's start stays ignored);
// once the child has ended, this process ends by the first such signal
// (end_by_stop_signal), as the console would. Returns the run's id and the
// stage that failed. A child that could not be started, or that ended
// without reporting the run's end, counts as failed at the stage it last
// started (at 0 if none), with an empty run id when it never reported one.
RunResult run_join_in_child(const JoinData& data, MachineLock& lock, StageObserver& observer);

// The join's data as the window sends it to the child: each text as
// "<length>:<bytes>\n", then each flag as "0\n" or "1\n", in the order
// domain, login, host, password, pc, force.
std::string encode_join_request(const JoinData& data);
// Parses a request; nullopt when it is not one, whole and alone.
std::optional<JoinData> decode_join_request(std::string_view bytes);
