#pragma once

#include <string>
#include <vector>

// The passwords that a console join hides (RunPlan::secrets): `password` as
// the administrator gave it and as the console passes it on to the join tool
// (escape_text), so that a short password's escaped form, which is long, is
// judged as a long one.
std::vector<std::string> console_secrets(const std::string& password);

// The hidden option that makes korvana-join the filter below, alone on its
// command line. For the Ansible module, which relays what a run that ended
// without its record wrote; not for users, and not documented to them.
inline constexpr char REDACT_OPTION[] = "--redact-stdin";

// The filter: reads from `in` a password as one frame (common/frame.h; the
// password comes this way, never in the arguments or the environment) and
// then a text to its end, and writes that text to `out` as
// Redactor(console_secrets(password)).redact() gives it. Returns the status to
// end with: 0; 2, having written nothing, when the password line is not one
// or the input cannot be read; 1 when the output cannot be written. The
// password's bytes are overwritten before their memory is given back.
int redact_filter(int in, int out);
