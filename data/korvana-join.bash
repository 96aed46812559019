# bash completion for korvana-join                         -*- shell-script -*-
#
# Completes the options, short and long. The program takes no file names and
# no positional arguments, so nothing is offered after an option that takes a
# value (-c, -u, -p, -d, their long forms and any unique prefix of those) or
# in place of a word that is not an option. Needs only bash itself.

# Whether the word $1 is an option whose value is the next word: one of the
# value options alone or closing a word of one-letter flags (-ric), or a
# unique prefix of a long value option. "-pc" is a flag of its own.
_korvana_join_takes_value()
{
    local word=$1 long matches=()
    if [[ $word == --?* ]]; then
        for long in --help --gui --reboot --force --domain --account --pc --password --host --remove; do
            [[ $long == "$word"* ]] && matches+=("$long")
        done
        [[ ${#matches[@]} -eq 1 && ${matches[0]} =~ ^--(domain|account|password|host)$ ]]
    else
        [[ $word =~ ^-[hirfR]*[cupd]$ ]]
    fi
}

_korvana_join()
{
    local cur=${COMP_WORDS[COMP_CWORD]} prev=
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()
    # bash splits "--domain=corp" at "=": a value, whichever word holds it.
    [[ $cur == = || $prev == = ]] && return 0
    _korvana_join_takes_value "$prev" && return 0
    [[ -z $cur || $cur == -* ]] || return 0
    local IFS=$' \t\n'
    COMPREPLY=($(compgen -W '-h -i -r -f -c -u -pc -p -d -R
        --help --gui --reboot --force --domain --account --pc --password --host --remove' -- "$cur"))
}

complete -F _korvana_join korvana-join
