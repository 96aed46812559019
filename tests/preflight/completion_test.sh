#!/usr/bin/env bash
# Tests the bash completion of korvana-join-check with bash itself, as
# tests/data/completion_test.sh does for korvana-join.
#
#   tests/preflight/completion_test.sh [PATH/TO/korvana-join-check.bash]
set -uo pipefail

script=${1:-$(dirname "$0")/../../data/korvana-join-check.bash}
# shellcheck source=../../data/korvana-join-check.bash
source "$script" || exit 1

failures=0
all='-c -d -u -p -h --domain --host --account --password --state --json --help'

# expect 'EXPECTED REPLY' WORD...: the last word is the one being completed.
expect() {
    local want=$1
    shift
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMPREPLY=(stale)
    _korvana_join_check
    local got="${COMPREPLY[*]}"
    if [ "$got" != "$want" ]; then
        echo "FAIL: korvana-join-check ${*:2}<TAB>"
        echo "  expected: $want"
        echo "  got:      $got"
        failures=$((failures + 1))
    fi
}

expect "$all"                      korvana-join-check ''
expect "$all"                      korvana-join-check -
expect '--json'                    korvana-join-check --j
expect '--host --help'             korvana-join-check --h
expect "$all"                      korvana-join-check -c corp.example.test ''
expect "$all"                      korvana-join-check --json -
# Nothing where a value goes, nor in place of a word that is no option.
for option in -c -d -u -p --domain --host --account --password --dom --ho --acc --pa; do
    expect ''                      korvana-join-check "$option" ''
    expect ''                      korvana-join-check "$option" co
done
expect ''                          korvana-join-check -hc ''
expect ''                          korvana-join-check --domain = ''
expect ''                          korvana-join-check --domain = co
expect "$all"                      korvana-join-check --domain = corp ''
expect ''                          korvana-join-check word
# --h is not unique, so no value follows it.
expect "$all"                      korvana-join-check --h ''

if [ $failures -gt 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "all completions as expected"
