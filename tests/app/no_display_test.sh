#!/usr/bin/env bash
# A program that opens windows, started where no display can be reached, ends
# with status 1 and one line on standard error, headed by its own name and
# naming the display it tried: no abort, no core dump, nothing on stdout.
#   no_display_test.sh CASE PROGRAM
set -euo pipefail
case_name=$1
program=$2
name=$(basename "$program")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -m 0700 "$scratch/run"

# shellcheck source=tests/app/nodisplay.sh
. "$(cd "$(dirname "$0")" && pwd)/nodisplay.sh"
free=$(free_display)

options=()
clean=(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u XDG_SESSION_TYPE
    HOME="$scratch" XDG_RUNTIME_DIR="$scratch/run" XDG_CONFIG_HOME="$scratch/config")
case $case_name in
nothing_set) run=("${clean[@]}") named="DISPLAY" ;;
x_server_missing) run=("${clean[@]}" DISPLAY="$free") named="\"$free\"" ;;
xcb_chosen_without_display) run=("${clean[@]}" QT_QPA_PLATFORM=xcb) named="DISPLAY" ;;
xcb_chosen_server_missing) run=("${clean[@]}" QT_QPA_PLATFORM=xcb DISPLAY="$free") named="\"$free\"" ;;
wayland_missing) run=("${clean[@]}" WAYLAND_DISPLAY=velmo-nothing-here) named='"velmo-nothing-here"' ;;
wayland_chosen_missing)
    run=("${clean[@]}" WAYLAND_DISPLAY=velmo-nothing-here) options=(-platform wayland)
    named='"velmo-nothing-here"'
    ;;
# Qt's own default, in the test's empty runtime folder.
wayland_chosen_without_display) run=("${clean[@]}" QT_QPA_PLATFORM=wayland) named='"wayland-0"' ;;
xcb_option_server_missing) run=("${clean[@]}" DISPLAY="$free") options=(-platform xcb) named="\"$free\"" ;;
display_option_server_missing) run=("${clean[@]}") options=(-display "$free") named="\"$free\"" ;;
# Qt is asked for a platform it has no plugin for: where Qt would abort.
platform_plugin_missing) run=("${clean[@]}") options=(-platform velmo-nothing-here) named='"velmo-nothing-here"' ;;
both_missing)
    run=("${clean[@]}" DISPLAY="$free" WAYLAND_DISPLAY=velmo-nothing-here)
    named="\"$free\""
    ;;
*) fail "unknown case $case_name" ;;
esac

status=0
(
    ulimit -c 0
    exec "${run[@]}" "$program" "${options[@]}" >"$scratch/out" 2>"$scratch/err"
) || status=$?
[ "$status" -eq 1 ] || fail "$name ended with status $status, not 1: $(cat "$scratch/err")"
[ ! -s "$scratch/out" ] || fail "$name wrote to standard output: $(cat "$scratch/out")"
[ "$(wc -l <"$scratch/err")" -eq 1 ] || fail "$name wrote not one line: $(cat "$scratch/err")"
message=$(cat "$scratch/err")
[[ $message == "$name: "* ]] || fail "the message is not headed by $name: $message"
[[ $message == *"$named"* ]] || fail "the message does not name $named: $message"
[[ $message != *"Qt"* && $message != *einstall* ]] || fail "the message is Qt's: $message"
# The package brings every plugin: what did not answer is the display.
[[ $case_name == platform_plugin_missing || ($message != *plugin* && $message != *installed*) ]] ||
    fail "the message blames a plugin: $message"
echo "PASS: $message"
