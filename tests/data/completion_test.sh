#!/usr/bin/env bash
# Tests the bash completion of korvana-join with bash itself: sources the
# script, sets COMP_WORDS and COMP_CWORD as bash would for a command line,
# calls the completion function and compares COMPREPLY.
#
#   tests/data/completion_test.sh [PATH/TO/korvana-join.bash]
set -uo pipefail

script=${1:-$(dirname "$0")/../../data/korvana-join.bash}
# shellcheck source=../../data/korvana-join.bash
source "$script" || exit 1

failures=0
all='-h -i -r -f -c -u -pc -p -d -R --help --gui --reboot --force --domain --account --pc --password --host --remove'

# expect 'EXPECTED REPLY' WORD...: the words as bash splits the line (it splits
# at "=" too); the last one is the word being completed, '' for a new word.
expect() {
    local want=$1
    shift
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMPREPLY=(stale)
    _korvana_join
    local got="${COMPREPLY[*]}"
    if [ "$got" != "$want" ]; then
        echo "FAIL: korvana-join ${*:2}<TAB>"
        echo "  expected: $want"
        echo "  got:      $got"
        failures=$((failures + 1))
    fi
}

# Options, short and long.
expect "$all"                      korvana-join ''
expect "$all"                      korvana-join -
expect '-pc -p'                    korvana-join -p
expect '--pc --password'           korvana-join --p
expect '--reboot --remove'         korvana-join -i -R --re
expect '--domain'                  korvana-join --do
expect "$all"                      korvana-join -c corp.example.test ''
expect "$all"                      korvana-join -c corp.example.test -

# Nothing where a value goes: no file names, no options.
for option in -c -u -p -d --domain --account --password --host --dom --acc --pa --ho; do
    expect ''                      korvana-join "$option" ''
    expect ''                      korvana-join "$option" co
done
expect ''                          korvana-join -ric ''
expect ''                          korvana-join -i -p ''
expect ''                          korvana-join --domain = ''
expect ''                          korvana-join --domain =
expect ''                          korvana-join --domain = co
expect ''                          korvana-join -c = co

# Flags, even those that look like a value option, leave the options open.
expect "$all"                      korvana-join -pc ''
expect "$all"                      korvana-join -ipc ''
expect "$all"                      korvana-join -psecret ''
expect "$all"                      korvana-join --pc ''
expect "$all"                      korvana-join --p ''

# No positional arguments.
expect ''                          korvana-join stray
expect ''                          korvana-join -i ws

# Where the function offers nothing, bash must not fall back to file names.
registration=$(complete -p korvana-join)
if [ "$registration" != "complete -F _korvana_join korvana-join" ]; then
    echo "FAIL: the completion is registered as: $registration"
    failures=$((failures + 1))
fi

if [ "$failures" -gt 0 ]; then
    echo "$failures failed"
    exit 1
fi
echo "All completion cases pass."
