#pragma once

#include <string>
#include <string_view>

// The names of the record's own journal fields, written once: run_journal
// writes them, the state check (preflight/state) reads them back, and the
// manual (LOGGING) and the message catalog name them to users. A field's
// value is its text; the words among the values (an action, a front end, an
// outcome, a verdict) are run_vocabulary.h's names.

// Every entry of a run: the journal's SYSLOG_IDENTIFIER, and ours.
inline constexpr char RECORD_IDENTIFIER[] = "korvana-join";
inline constexpr char FIELD_RUN[] = "KORVANA_JOIN_RUN";
inline constexpr char FIELD_ACTION[] = "KORVANA_JOIN_ACTION";        // action_name
inline constexpr char FIELD_FRONT_END[] = "KORVANA_JOIN_FRONT_END";  // front_end_name
inline constexpr char FIELD_ADMIN[] = "KORVANA_JOIN_ADMIN";
inline constexpr char FIELD_DOMAIN[] = "KORVANA_JOIN_DOMAIN";
inline constexpr char FIELD_ACCOUNT[] = "KORVANA_JOIN_ACCOUNT";
inline constexpr char FIELD_HOST[] = "KORVANA_JOIN_HOST";
inline constexpr char FIELD_FQDN[] = "KORVANA_JOIN_FQDN";
inline constexpr char FIELD_RUN_OF[] = "KORVANA_JOIN_RUN_OF";

// A stage's entry (and a stopped run's end: the stage it stopped).
inline constexpr char FIELD_STAGE[] = "KORVANA_JOIN_STAGE";
inline constexpr char FIELD_STAGES[] = "KORVANA_JOIN_STAGES";
inline constexpr char FIELD_COMMAND[] = "KORVANA_JOIN_COMMAND";
inline constexpr char FIELD_STATUS[] = "KORVANA_JOIN_STATUS";
inline constexpr char FIELD_DURATION_MS[] = "KORVANA_JOIN_DURATION_MS";  // and the run's, at its end
inline constexpr char FIELD_STDOUT[] = "KORVANA_JOIN_STDOUT";
inline constexpr char FIELD_STDERR[] = "KORVANA_JOIN_STDERR";
// The time window to look at, on a failed or tolerated stage and at the end.
inline constexpr char FIELD_SINCE[] = "KORVANA_JOIN_SINCE";
inline constexpr char FIELD_UNTIL[] = "KORVANA_JOIN_UNTIL";

// A run's end.
inline constexpr char FIELD_OUTCOME[] = "KORVANA_JOIN_OUTCOME";  // outcome_name
inline constexpr char FIELD_FAILED_STAGE[] = "KORVANA_JOIN_FAILED_STAGE";
inline constexpr char FIELD_FAILED_COMMAND[] = "KORVANA_JOIN_FAILED_COMMAND";
inline constexpr char FIELD_FAILED_STATUS[] = "KORVANA_JOIN_FAILED_STATUS";
inline constexpr char FIELD_SIGNAL[] = "KORVANA_JOIN_SIGNAL";
inline constexpr char FIELD_HELD_BY_PID[] = "KORVANA_JOIN_HELD_BY_PID";
inline constexpr char FIELD_HELD_BY_RUN[] = "KORVANA_JOIN_HELD_BY_RUN";
inline constexpr char FIELD_STATE[] = "KORVANA_JOIN_STATE";  // --state: the summary

// A check's entry.
inline constexpr char FIELD_CHECK[] = "KORVANA_JOIN_CHECK";
inline constexpr char FIELD_VERDICT[] = "KORVANA_JOIN_VERDICT";  // verdict_name
inline constexpr char FIELD_DETAIL[] = "KORVANA_JOIN_DETAIL";
inline constexpr char FIELD_ADVICE[] = "KORVANA_JOIN_ADVICE";

// One field as an entry holds it, and as sd_journal_add_match takes it:
// "NAME=value".
inline std::string entry_field(std::string_view name, std::string_view value)
{
    std::string field;
    field.reserve(name.size() + 1 + value.size());
    field.append(name).append(1, '=').append(value);
    return field;
}
