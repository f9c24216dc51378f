#!/usr/bin/env bash
# A close request is never lost: WM_DELETE_WINDOW sent to the main window at
# several moments after it was mapped ends the editor every time, with status
# 0 and its placement stored. Without a window manager, or under openbox.
#   close_test.sh bare|openbox VELMO_E CLOSE_REQUEST
set -euo pipefail
mode=$1
exe=$2
close_request=$3
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/xvfb/xtools.sh
. "$here/xtools.sh"
# shellcheck source=tests/xvfb/wmtools.sh
. "$here/wmtools.sh"
# The bare server resets whenever its last client leaves, as X servers do,
# so each start also meets a server that has just reset. Openbox is given
# a server that does not, so that it is not refused while starting.
reset=()
[ "$mode" = openbox ] && reset=(-noreset)
in_own_server "${reset[@]}" -- "$@"

pid=
make_scratch pid wm_pid

if [ "$mode" = openbox ]; then
    if ! command -v openbox >/dev/null; then
        echo "SKIP: openbox is not installed (scripts/debian-packages.txt lists it)"
        exit 77
    fi
    start_openbox "$scratch" || fail "openbox did not start"
fi

# Seconds after the window is first seen; two rounds, so each moment is met
# once with a cold and once with a warm start.
for round in 1 2; do
    for delay in 0 0.05 0.1 0.2 0.3 0.4 0.6 1; do
        rm -rf "$XDG_CONFIG_HOME"
        "$exe" &
        pid=$!
        window=$(wait_window '^Velmora$' "$pid") || fail "the editor's window did not appear"
        sleep "$delay"
        "$close_request" "$window" || fail "the close request could not be sent"
        wait_ended "$pid" || fail "round $round: a close $delay s after the window appeared was lost"
        status=0
        wait "$pid" || status=$?
        [ "$status" -eq 0 ] || fail "round $round, $delay s: the editor ended with $status"
        pid=
        [ -n "$(stored_rect 'SOFTWARE\QOR\VELMO_E\UNIT1')" ] ||
            fail "round $round, $delay s: the placement was not stored"
    done
done
echo "PASS"
