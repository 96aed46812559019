#pragma once

#include <optional>
#include <string>
#include <vector>

#include "domain_install/join_data.h"

// The parsed command line, one field per option, named after its long form.
// A text option not given is absent; one given as "" is empty.
struct Options {
    // -i/--gui: run in the CONSOLE. The field keeps the option's long name,
    // which says the opposite: without the option the wizard starts.
    bool gui = false;
    bool reboot = false;                  // -r/--reboot
    bool force = false;                   // -f/--force
    std::optional<std::string> domain;    // -c/--domain
    std::optional<std::string> account;   // -u/--account
    bool pc = false;                      // -pc/--pc
    std::optional<std::string> password;  // -p/--password
    std::optional<std::string> host;      // -d/--host
    bool remove = false;                  // -R/--remove

    // Compares every field that an option sets.
    bool operator==(const Options&) const;
};

// Where the parser found an option's value: in word `word` (an index into
// the parsed words) from byte `offset` to the word's end. `-p X` gives X's
// word from 0; `-pX`, `-ipX`, `--passw=X` give the option's own word from
// where X begins.
struct ValuePlace {
    const char* long_form;  // the option's long spelling: "--password"
    std::size_t word;
    std::size_t offset;
};

// What the words of a command line come to.
struct ParsedCommandLine {
    enum Outcome { Run, Help, UsageError } outcome = Run;
    Options options;     // filled when Run
    std::string error;   // for UsageError: the problem, e.g. "unrecognized arguments: x"
    // Every value the parser took, in order, whatever the outcome: on help
    // or a usage error, those taken before it stopped.
    std::vector<ValuePlace> values;
};

// The places of the password's values (ValuePlace, option --password) in
// `words`, exactly as parse_command_line takes them.
std::vector<ValuePlace> password_places(const std::vector<std::string>& words);

// Parses the words after the program name as Python 3.11's argparse parses
// them for these options, in the same order of decisions. Never prints or
// exits.
//
// 1. A long-option prefix that fits several options is an error wherever it
//    stands (before the first "--"): `-h --h` is a usage error.
// 2. Then the words act from left to right: -h gives the help at once, so
//    `-h -c` is the help, while `-c -h` (-c lacks its value) is an error.
// 3. Last, the words it does not know are reported together: stray words,
//    unknown options (-x, --bogus, -1e3), and "--" with every word after it.
//    So `-x -h` is the help.
//
//   -ri -c corp -d ws01     reboot, gui, domain "corp", host "ws01"
//   --dom=corp -pc -pfoo    domain "corp", pc, password "foo"
//   -pcx                    password "cx" (only the whole word -pc is the flag)
//   -c=foo, -rc=foo         domain "foo"; reboot and domain "=foo"
//   -c -5, -c "-x y"        domain "-5", "-x y" (a negative number, or a space)
//   -c -x                   usage error: -c lacks its value
//   --p x                   usage error: ambiguous (--pc, --password)
//   -hx, -i=1, stray, --    usage errors
//
// Where argparse is at fault, this parser is not: an attached "--"
// (`--domain=--`, `-c--`) is the value "--", where argparse makes it an
// empty list.
ParsedCommandLine parse_command_line(const std::vector<std::string>& words);

// "usage: PROG [-h] [-i] ... [-R]", without a line end.
std::string usage_line(const std::string& prog);

// The whole help text, ending in a line end.
std::string help_text(const std::string& prog);

// The last part of the path the program was invoked by.
std::string program_name(const char* argv0);

// Parses the program's arguments: `words`, those after the program name as
// harden_start_up read them before it masked any, and `prog`, the program's
// name as program_name gives it. The help goes to standard output and ends
// the program with status 0; a usage error writes the usage line and an
// error line to standard error and ends it with status 2.
Options parse_args(const std::string& prog, const std::vector<std::string>& words);

// The console's join record: each non-empty text escaped (escape_text), an
// absent one left empty.
JoinData make_join_data(const Options& options);
