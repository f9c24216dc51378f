#!/bin/sh
# The man pages render cleanly: no warning from groff or man, no word broken
# over two lines (a path copied from there would be wrong). In velmo_e-stats(1)
# every item under COMMANDS is a command, and each command's synopsis names
# every option its --help names.
#   manpage_test.sh VELMO_E_STATS PACKAGING_DIR
set -u
stats=$1
pages=$2
for tool in man groff; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is needed"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() {
    echo "FAIL: $*" >&2
    status=1
}

render() { LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$1" 2>"$work/man.err"; }
for page in velmo_e velmo_e-stats; do
    warnings=$(groff -k -ww -z -man -Tutf8 "$pages/$page.1" 2>&1)
    [ -z "$warnings" ] || fail "groff warns on $page.1: $warnings"
    render "$pages/$page.1" >"$work/$page.txt"
    [ -s "$work/man.err" ] && fail "man warns on $page.1: $(cat "$work/man.err")"
    broken=$(grep '‐$' "$work/$page.txt")
    [ -z "$broken" ] || fail "$page.1 breaks words over lines: $broken"
done

# section NAME PAGE: the lines of one section, heading left out.
section() { sed -n "/^$1\$/,/^[A-Z]/{/^[A-Z]/!p}" "$work/$2.txt"; }

commands="show set check history restore diff find"
section COMMANDS velmo_e-stats | grep '^       [^ ]' >"$work/items.txt"
[ -s "$work/items.txt" ] || fail "velmo_e-stats.1 has no items under COMMANDS"
while IFS= read -r item; do
    word=$(echo "$item" | awk '{print $1}')
    case " $commands " in
    *" $word "*) ;;
    *) fail "an item under COMMANDS is no command: '$item'" ;;
    esac
done <"$work/items.txt"

# One synopsis entry a line: its continuation lines are indented further.
section SYNOPSIS velmo_e-stats | awk '
    /^       velmo_e-stats/ { if (entry != "") print entry; entry = $0; next }
    /^        / { entry = entry " " $0 }
    END { if (entry != "") print entry }' >"$work/synopsis.txt"
for command in $commands; do
    synopsis=$(grep "^ *velmo_e-stats $command\b" "$work/synopsis.txt" | tr '\n' ' ')
    [ -n "$synopsis" ] || { fail "the synopsis lacks $command"; continue; }
    options=$(LC_ALL=C.UTF-8 "$stats" "$command" --help |
        grep -o -E '^ +(-[a-z],)?--[a-z-]+' | sed 's/.*--/--/' | grep -vx -- --help)
    for option in $options; do
        case "$synopsis " in
        *"[$option "* | *"[$option]"* | *" $option "* | *"[$option|"*) ;;
        *) fail "the synopsis of $command lacks $option: $synopsis" ;;
        esac
    done
done
exit "$status"
