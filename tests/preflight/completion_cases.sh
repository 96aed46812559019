# The completion cases of korvana-join-check, for tests/data/completion_test.sh.
# shellcheck shell=bash disable=SC2034
all='-c -d -u -pc -p -h --domain --host --account --pc --password --state --remove --json --help'

expect "$all"                      korvana-join-check ''
expect "$all"                      korvana-join-check -
expect '--json'                    korvana-join-check --j
expect '--remove'                  korvana-join-check --rem
expect '--host --help'             korvana-join-check --h
expect '--pc --password'           korvana-join-check --p
expect '-pc -p'                    korvana-join-check -p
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
# --h is not unique, so no value follows it; -pc and --pc take none.
expect "$all"                      korvana-join-check --h ''
expect "$all"                      korvana-join-check -pc ''
expect "$all"                      korvana-join-check --pc ''
expect "$all"                      korvana-join-check --p ''
