#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "preflight/check.h"

// The "last-run" check of --state: what the last join or removal of this
// machine left, as the program's own entries in the system journal tell.

// A journal entry of the program: its fields by name.
using JournalFields = std::map<std::string, std::string>;

// What the last join or removal was, for the JSON report; empty texts when
// none is recorded.
struct LastRun {
    std::string run;      // KORVANA_JOIN_RUN
    std::string action;   // join or remove
    std::string outcome;  // success, failed, stopped, or "" when it has no end
    std::string stage;    // the failed or stopped stage, from 1
    std::string stages;   // how many stages the run has, as its stage entries say
    std::string reason;   // why it failed, one line
};

// Picks the newest join or removal that was not refused (refused runs
// changed nothing) from a journal's entries, taken newest first. Each entry
// costs a lookup in the refused runs seen, so a journal of thousands of
// refused runs is walked in about as many steps.
class RunPicker {
public:
    // Takes the next older entry; true when it belongs to the picked run.
    bool take(const JournalFields& entry);
    // The picked run's id, or "" while none is.
    const std::string& run() const { return run_; }
    // Whether the picked run's start (an entry with no outcome and no
    // stage) has been taken: nothing older can matter.
    bool started() const { return started_; }

private:
    std::set<std::string> refused_;
    std::string run_;
    bool started_ = false;
};

// "last-run", from the join and removal entries of the journal, newest
// first (refused runs changed nothing and are passed over). Ok when the last
// run succeeded, is still running (`running`: the lock is held), or there
// is none; failed when it failed, was stopped, or has no end entry though
// nothing runs. The reason: the last non-empty line of the failed stage's
// kept standard error, else of its standard output, else the end's message.
CheckResult judge_last_run(const std::vector<JournalFields>& newest_first, bool running, LastRun& last);

// "last-run" of this machine: root's entries of korvana-join in the local
// system journal (sd-journal; entries that another user sent are not
// read), the newest 2000 at most, judged by judge_last_run. Skipped when
// this user may not read the system journal (not root, in none of the
// groups systemd-journal, adm and wheel) or it cannot be opened. The
// texts from the journal are made fit to show (message_text).
CheckResult check_last_run(bool running, LastRun& last);
