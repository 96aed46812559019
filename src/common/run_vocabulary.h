#pragma once

// src/common: what both programs, korvana-join and korvana-join-check, use,
// and nothing of either's own: the run's record and its sender, UTF-8
// clean-up, who asked, the redactor and shell quoting, start-up hardening
// and the one wipe of a secret, the password prompt, the host-name reader,
// the spawn and descriptor helpers, and the stop signals. This header holds
// the words of a run that they share.

// The words in which both programs speak of a run: what it was, through
// which front end, how a stage and a run ended, and a check's verdict. Data
// only, so that the machine lock, the checks and the record can all name
// them without including one another.

// check: the pre-flight (korvana-join-check); state: its look at an
// enrolment (korvana-join-check --state).
enum class Action { join, remove, reboot, check, state };
enum class FrontEnd { console, wizard };

// How a stage ended, as a run judges it.
enum class Verdict { passed, tolerated, failed };

// How a run ended. `refused`: it did not start its stages (another run held
// the machine).
enum class Outcome { success, failed, stopped, refused };

// What one pre-flight check found, in the JSON report and the journal.
enum class CheckVerdict { ok, warning, failed, skipped };

// The names of these words in the journal (journal_fields.h), written and
// read back there, and, for the front end, in the machine lock's file.

// "join", "remove", "reboot", "check" or "state" (KORVANA_JOIN_ACTION).
inline const char* action_name(Action action)
{
    switch (action) {
    case Action::join: return "join";
    case Action::remove: return "remove";
    case Action::reboot: return "reboot";
    case Action::check: return "check";
    case Action::state: return "state";
    }
    return "";
}

// "console" or "wizard" (KORVANA_JOIN_FRONT_END, the lock's front_end=).
inline const char* front_end_name(FrontEnd front_end)
{
    return front_end == FrontEnd::console ? "console" : "wizard";
}

// "success", "failed", "stopped" or "refused" (KORVANA_JOIN_OUTCOME).
inline const char* outcome_name(Outcome outcome)
{
    switch (outcome) {
    case Outcome::success: return "success";
    case Outcome::failed: return "failed";
    case Outcome::stopped: return "stopped";
    case Outcome::refused: return "refused";
    }
    return "";
}

// "ok", "warning", "failed" or "skipped": the verdict's name in the JSON
// report and in the journal (KORVANA_JOIN_VERDICT).
inline const char* verdict_name(CheckVerdict verdict)
{
    switch (verdict) {
    case CheckVerdict::ok: return "ok";
    case CheckVerdict::warning: return "warning";
    case CheckVerdict::failed: return "failed";
    case CheckVerdict::skipped: return "skipped";
    }
    return "";
}
