# The completion cases of korvana-join, for tests/data/completion_test.sh.
# shellcheck shell=bash disable=SC2034
all='-h -i -r -f -c -u -pc -p -d -R --help --gui --reboot --force --domain --account --pc --password --host --remove'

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
