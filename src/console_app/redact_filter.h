#pragma once

// The hidden option that makes korvana-join the filter below, alone on its
// command line. For the Ansible module, which relays what a run that ended
// without its record wrote; not for users, and not documented to them.
inline constexpr char REDACT_OPTION[] = "--redact-stdin";

// The filter: reads from `in` a password as one frame (common/frame.h; the
// password comes this way, never in the arguments or the environment) and
// then a text to its end, and writes that text to `out` as a console run's
// Redactor hides it: with password_forms(password, escape_text(password)),
// the forms of a password that the console passes on escaped. Returns the
// status to end with: 0; 2, having written nothing, when the password does
// not come as one frame or the input cannot be read; 1 when the output
// cannot be written. The password's bytes are overwritten before their
// memory is given back.
int redact_filter(int in, int out);
