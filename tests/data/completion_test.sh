#!/usr/bin/env bash
# Tests a program's bash completion with bash itself: sources the script,
# sets COMP_WORDS and COMP_CWORD as bash would for each command line of a
# file of cases, calls the function that the script registered for the
# program and compares COMPREPLY.
#
#   tests/data/completion_test.sh PROGRAM SCRIPT CASES
#
# CASES is bash, sourced here: it sets `all` (every option the program
# offers) and calls `expect 'EXPECTED REPLY' WORD...` once a command line,
# with the words as bash splits the line (it splits at "=" too); the last
# one is the word being completed, '' for a new word.
set -uo pipefail

program=$1
script=$2
cases=$3
# shellcheck disable=SC1090
source "$script" || exit 1

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# Where the function offers nothing, bash must not fall back to file names:
# the function alone, no -o option.
registration=$(complete -p "$program" 2>/dev/null)
function=${registration#complete -F }
function=${function% "$program"}
if [ "$registration" != "complete -F $function $program" ] || [ -z "$function" ]; then
    fail "the completion of $program is registered as: ${registration:-nothing}"
    exit 1
fi

expect() {
    local want=$1
    shift
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMPREPLY=(stale)
    "$function"
    local got="${COMPREPLY[*]}"
    if [ "$got" != "$want" ]; then
        fail "$program ${*:2}<TAB>"
        echo "  expected: $want"
        echo "  got:      $got"
    fi
}

# shellcheck disable=SC1090
source "$cases" || exit 1

if [ "$failures" -gt 0 ]; then
    echo "$failures failed"
    exit 1
fi
echo "All completion cases of $program pass."
