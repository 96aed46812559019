#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/start_up.h"

// The command line of korvana-join-check:
//
//   korvana-join-check -c DOMAIN [-d HOST] [-u ACCOUNT [-p PASSWORD]] [--json]
//   korvana-join-check -c DOMAIN [-d HOST] -pc [-p PASSWORD] [--json]
//   korvana-join-check --state [-c DOMAIN [-d HOST]] [--json]
//   korvana-join-check --remove [-u ACCOUNT [-p PASSWORD]] [--json]
//
// long forms --domain, --host, --account, --pc, --password, --json; -h,
// --help. Only the whole word "-pc" is the flag, as for korvana-join:
// "-pcx" is the password "cx".

struct CheckOptions {
    std::string domain;
    std::optional<std::string> host;
    std::optional<std::string> account;
    std::optional<std::string> password;
    bool json = false;
    bool state = false;   // --state: the machine's enrolment, not a join to come
                          // (with -c: also whether it is HOST.DOMAIN in DOMAIN)
    bool remove = false;  // --remove: a removal to come
    bool pc = false;      // -pc: the password is the host entry's one-time password
};

struct ParsedCheckOptions {
    enum { run, help, usage_error } what = usage_error;
    CheckOptions options;
    std::string error;  // for usage_error: what is wrong, in Russian, no line end
};

// The usage lines that --help prints and a usage error follows with.
extern const char CHECK_USAGE[];

// Parses the words after the program's name with getopt_long (options may
// follow one another in any order; a later one wins; long options may be
// abbreviated). Usage errors: an unknown option, a missing value, a word
// that is not an option, no -c or an empty one, -p without -u or -pc, -pc
// with a non-empty -u (an empty one is dropped: the join is given -u ''
// with -pc); with --state, -u, -p or -pc (the machine proves its own keys),
// -d without -c, or an empty -c; with --remove, -c, -d, -pc or --state. Uses
// getopt's global state, and leaves optind at 0 for a fresh start.
ParsedCheckOptions parse_check_options(const std::vector<std::string>& words);

// Where the password (-p, --password, and their abbreviations) stands in the
// words, exactly as parse_check_options reads them: for harden_start_up.
SecretFinder check_password_finder();
