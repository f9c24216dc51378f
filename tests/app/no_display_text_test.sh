#!/usr/bin/env bash
# What velmo_e answers in text (help, version, a wrong command line) needs no
# display: it is answered where no display can be reached, and no line about
# the missing display comes with it. Qt's own options may stand beside it.
#   no_display_text_test.sh CASE PROGRAM
set -euo pipefail
case_name=$1
program=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# shellcheck source=tests/app/nodisplay.sh
. "$(cd "$(dirname "$0")" && pwd)/nodisplay.sh"
free=$(free_display)

case $case_name in
help) arguments=(--help) want_status=0 want_out="Usage: velmo_e" ;;
version) arguments=(--version) want_status=0 want_out="velmo_e " ;;
unknown_option) arguments=(--no-such-option) want_status=2 want_out="" ;;
help_beside_qt_options)
    arguments=(-style Fusion -display "$free" -qwindowgeometry 400x300+0+0 --help)
    want_status=0 want_out="Usage: velmo_e"
    ;;
version_beside_platform) arguments=(-platform xcb --version) want_status=0 want_out="velmo_e " ;;
*) fail "unknown case $case_name" ;;
esac

status=0
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM HOME="$scratch" \
    "$program" "${arguments[@]}" >"$scratch/out" 2>"$scratch/err" || status=$?
[ "$status" -eq "$want_status" ] || fail "status $status, not $want_status: $(cat "$scratch/err")"
if [ -n "$want_out" ]; then
    [[ $(head -n 1 "$scratch/out") == "$want_out"* ]] || fail "stdout: $(cat "$scratch/out")"
    [ ! -s "$scratch/err" ] || fail "stderr: $(cat "$scratch/err")"
else
    grep -q "^Usage: velmo_e" "$scratch/err" || fail "no usage line: $(cat "$scratch/err")"
fi
if grep -q "cannot open a window" "$scratch/err"; then fail "told of the missing display"; fi
echo "PASS"
