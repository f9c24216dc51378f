#!/usr/bin/env bash
# Started with Qt's own options in a real X server: -display names the server
# when DISPLAY is unset, and the window opens there. The platform the editor
# chose does not reach the programs it starts: the
# desktop's opener of the help file (a stand-in for xdg-open here) gets the
# environment the editor was given.
#   x11_start_test.sh VELMO_E
set -euo pipefail
exe=$(realpath "$1")
here=$(cd "$(dirname "$0")/../xvfb" && pwd)
# shellcheck source=tests/xvfb/xtools.sh
. "$here/xtools.sh"
in_own_server -- "$@"

pid=
make_scratch pid
unset QT_QPA_PLATFORM
display=$DISPLAY

# The opener writes down what it was started with.
mkdir "$scratch/bin"
cat >"$scratch/bin/xdg-open" <<'OPENER'
#!/bin/sh
env >"$OPENED.env"
printf '%s\n' "$@" >"$OPENED.args"
OPENER
chmod +x "$scratch/bin/xdg-open"
printf 'help' >"$scratch/VELMO_E.hlp"

(cd "$scratch" && exec env -u DISPLAY PATH="$scratch/bin:$PATH" OPENED="$scratch/opened" \
    "$exe" -display "$display" -style Fusion) &
pid=$!
window=$(DISPLAY=$display wait_window '^Velmora$' "$pid") ||
    fail "no window appeared on the display -display named"

# Ｈｅｌｐ opens VELMO_E.hlp with the desktop's opener.
xdotool windowmove --sync "$window" 0 0
xdotool mousemove --window "$window" 80 476 click 1
for _ in $(seq 100); do [ -s "$scratch/opened.env" ] && break; sleep 0.1; done
[ -s "$scratch/opened.env" ] || fail "the help file's opener was not started"
grep -q "VELMO_E.hlp" "$scratch/opened.args" || fail "the opener was given: $(cat "$scratch/opened.args")"
! grep '^QT_QPA_PLATFORM=' "$scratch/opened.env" || fail "the opener was handed a platform"
kill "$pid"
pid=
echo "PASS"
