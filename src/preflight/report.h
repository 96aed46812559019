#pragma once

#include <string>
#include <vector>

#include "preflight/check.h"

// The two forms of a run's result on standard output.

// One JSON object on one line, ending with a line end:
//   {"domain": D, "host": H, "server": S or null,
//    "checks": [{"id", "verdict", "detail", "advice"}, ...]}
// in the order of report.checks. Text that is not valid UTF-8 has each
// faulty byte replaced by U+FFFD, so the object is always valid JSON.
std::string report_json(const CheckReport& report, const std::string& domain, const std::string& host);

// The table for people, in Russian: a heading, report_rows() and
// report_summary().
std::string report_table(const CheckReport& report, const std::string& domain, const std::string& host);

// The rows of a table for people (each run's table has them): one line per
// check, its verdict, id, what it found and, when there is any, what to do.
// Every text is shown as message_text (common/utf8.h) makes it: control
// characters and bytes that are not UTF-8 as "\xNN", so that text from the
// network cannot steer the terminal.
std::string report_rows(const std::vector<CheckResult>& checks);

// The pre-flight's closing line, "Итог: ...": whether a join can go ahead,
// and, when checks ran out of time, that not everything was checked.
std::string report_summary(const CheckReport& report);

// The checks as a JSON array: [{"id", "verdict", "detail", "advice"}, ...],
// as report_json writes them.
std::string checks_json(const std::vector<CheckResult>& checks);

// One check as checks_json writes it, with `more` (", \"name\": value"
// pairs, or "") before its closing brace.
std::string check_json(const CheckResult& check, const std::string& more = "");

// `text` as a JSON string, quotes included (see report_json).
std::string json_string(const std::string& text);
