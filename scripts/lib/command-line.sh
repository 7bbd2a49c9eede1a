# shellcheck shell=bash
# The command line of a script: sourced by each script of scripts/ (and
# demo/run), which then calls command_line before it does anything else.
#
# command_line SYNOPSIS ACCEPTED "$@"
#   --help (first): prints "Usage: SYNOPSIS" and the script's opening comment,
#   and exits 0. --version (first): prints the package's version, from the
#   project() line of the top CMakeLists.txt, and exits 0. ACCEPTED lists, space
#   separated, the options the script takes (a pattern such as -D* takes every
#   word it matches); WORDS in it lets other words through (file names,
#   values). Anything else is an error: one line, and status 2.
command_line() {
    local synopsis=$1 accepted=$2 script word pattern known patterns
    shift 2
    script=$(basename "$(dirname "$0")")/$(basename "$0")
    case ${1:-} in
    --help)
        printf 'Usage: %s\n\n' "$synopsis"
        # The opening comment: the lines after the first up to the first that is not one.
        sed -n '2,/^[^#]/p' "$0" | sed -n 's/^# \{0,1\}//p'
        exit 0
        ;;
    --version)
        printf '%s (atelier) %s\n' "$script" "$(atelier_version)"
        exit 0
        ;;
    esac
    read -ra patterns <<<"$accepted"
    for word in "$@"; do
        if [[ $word == -* ]]; then
            known=
            for pattern in "${patterns[@]}"; do
                # shellcheck disable=SC2053 # the pattern is meant to match as one
                [[ $pattern != WORDS && $word == $pattern ]] && known=yes
            done
            [ -n "$known" ] && continue
            echo "$script: unknown option $word (usage: $synopsis; $script --help says more)" >&2
            exit 2
        fi
        if [[ " $accepted " != *" WORDS "* ]]; then
            echo "$script: takes no argument such as $word (usage: $synopsis)" >&2
            exit 2
        fi
    done
}

# atelier_version: the package's version, VERSION in the top CMakeLists.txt's project().
atelier_version() {
    local top_list
    top_list=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/CMakeLists.txt
    sed -n '/^project(atelier/,/)/s/^ *VERSION \([0-9][0-9.]*\).*/\1/p' "$top_list" | head -n 1
}
