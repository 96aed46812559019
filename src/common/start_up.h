#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/redact.h"

// Start-up hardening for a program that holds a secret (a password) given
// on its command line or typed in. Call harden_start_up first thing in main:
// before any other code opens a descriptor, sends a log entry or starts a
// thread.

// A secret in the command line: argv[word + 1] (word counts from the first
// argument after the program's name) from byte `offset` to its end.
struct SecretPlace {
    std::size_t word;
    std::size_t offset;
};

// Finds the secrets in the words after the program's name, as the program's
// own parser reads them (for the console: password_places). It must not
// keep the words.
using SecretFinder = std::function<std::vector<SecretPlace>(const std::vector<std::string>& words)>;

// A SecretFinder for a program that parses its options with getopt_long:
// runs getopt_long itself, with `short_options` and `long_options`, on a
// copy of the words and takes the value (optarg) of every option whose
// return value is in `secret_values`, exactly where getopt_long found it,
// unique abbreviations and "-pX" included. Nothing is printed; opterr is
// put back, and optind is left at 0, so that the program's own getopt_long
// (GNU) starts afresh.
struct option;
SecretFinder getopt_secrets(const std::string& short_options, const struct option* long_options,
                            const std::vector<int>& secret_values);

// In this order:
// 1. Each of the standard descriptors 0, 1 and 2 that is closed is opened on
//    /dev/null, so that no descriptor the program opens later (a socket, a
//    pipe) can take its number and receive what is meant for it.
// 2. prctl(PR_SET_DUMPABLE, 0): no core dump of this process, and no
//    ptrace or /proc/PID/mem by another process of the same user. A program
//    it executes is not affected (exec resets the attribute), so the soft
//    limit RLIMIT_CORE is also set to 0, which its children inherit: the
//    join stage's shell and tool hold the password too. (The hard limit
//    stays, so a child may raise it again.)
// 3. The secrets that `find` names are overwritten in argv, in place: each
//    becomes PASSWORD_MASK (a secret shorter than the mask, as many
//    asterisks as it had bytes: the area cannot grow), and the words after
//    it move up, the freed end left as NULs, so that /proc/PID/cmdline, ps
//    and the journal's _CMDLINE show the mask. argv's pointers are updated;
//    argc stays. A place outside the words is ignored.
// 4. Our environment is masked (mask_environment) with the secrets found, and
//    the command line as sudo records it (SUDO_COMMAND: the program's path
//    and its arguments joined by spaces) given the arguments' masks.
// Returns the words after the program's name as they were before step 3,
// for the program's parser. Never fails: a step that the system refuses is
// skipped.
std::vector<std::string> harden_start_up(int argc, char** argv, const SecretFinder& find);

// Step 3 alone, on any argv-like area: the words argv[0..argc) must lie one
// after the other, each ending in its NUL, as the kernel lays them out.
void mask_in_place(int argc, char** argv, const std::vector<SecretPlace>& secrets);

// Masks, in place, the value of every variable of `env` (an array like
// environ, ending in a null pointer, whose strings are writable), so that
// neither /proc/PID/environ of this process nor a program it starts gets a
// password back:
// 1. each occurrence of each `replacements[i].first` in a value becomes its
//    `.second`, which must be no longer (a command line with its secrets
//    masked, as sudo's SUDO_COMMAND holds it);
// 2. each long password that stands in it as given is masked there
//    (Redactor::mask_long_in_place), so that a weak password that is a word
//    of PATH ("local") costs that word and not the stages' PATH;
// 3. a value that still reveals a password (Redactor::reveals_in_value)
//    becomes PASSWORD_MASK, or as many asterisks as it had bytes.
// The freed end of a value is NULs; no pointer of `env` changes, so a
// concurrent getenv reads at worst a shortened value.
void mask_environment(char** env, const Redactor& redactor,
                      const std::vector<std::pair<std::string, std::string>>& replacements = {});

// Overwrites `secret`'s bytes where they stand, in a way the compiler may
// not drop, and empties it: for every copy of a password that the program
// is done with, before its memory is given back. Every byte of its buffer
// is overwritten, also those past its end (a string moved from, or cut
// shorter, keeps its old bytes there); the buffer itself is kept. A secret
// that the program holds for a while is a Secret (secret.h), which does this
// itself.
void wipe(std::string& secret) noexcept;
