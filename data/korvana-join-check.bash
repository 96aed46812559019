# bash completion for korvana-join-check                   -*- shell-script -*-
#
# Completes the options, short and long. The program takes no file names and
# no positional arguments, so nothing is offered after an option that takes a
# value (-c, -d, -u, -p, their long forms and any unique prefix of those) or
# in place of a word that is not an option. -pc is a flag, as the whole
# word. Needs only bash itself.

_korvana_join_check_takes_value()
{
    local word=$1 long matches=()
    if [[ $word == --?* ]]; then
        for long in --domain --host --account --pc --password --state --remove --json --help; do
            [[ $long == "$word"* ]] && matches+=("$long")
        done
        [[ ${#matches[@]} -eq 1 && ${matches[0]} =~ ^--(domain|host|account|password)$ ]]
    else
        [[ $word =~ ^-h*[cdup]$ ]]
    fi
}

_korvana_join_check()
{
    local cur=${COMP_WORDS[COMP_CWORD]} prev=
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()
    # bash splits "--domain=corp" at "=": a value, whichever word holds it.
    [[ $cur == = || $prev == = ]] && return 0
    _korvana_join_check_takes_value "$prev" && return 0
    [[ -z $cur || $cur == -* ]] || return 0
    local IFS=$' \t\n'
    COMPREPLY=($(compgen -W '-c -d -u -pc -p -h
        --domain --host --account --pc --password --state --remove --json --help' -- "$cur"))
}

complete -F _korvana_join_check korvana-join-check
