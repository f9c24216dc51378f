#!/usr/bin/env bash
# Under a window manager (openbox in Xvfb): a file handed over by a later
# start brings the minimised editor back to the front, active, and loads.
#   handover_openbox_test.sh VELMO_E
set -euo pipefail
exe=$(realpath "$1")
if ! command -v openbox >/dev/null; then
    echo "SKIP: openbox is not installed"
    exit 77
fi
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/xvfb/xtools.sh
. "$here/xtools.sh"
# shellcheck source=tests/xvfb/wmtools.sh
. "$here/wmtools.sh"
in_own_server -- "$@"

first=
make_scratch first wm_pid
start_openbox "$scratch" --config-file /dev/null || fail "openbox did not start"

head -c 1400 /dev/zero >"$scratch/SLOT1.asd"
"$exe" &
first=$!
window=$(wait_window '^Velmora$' "$first") || fail "the editor's window did not appear"
xdotool windowminimize --sync "$window"

status=0
(cd "$scratch" && exec "$exe" SLOT1.asd) || status=$?
[ "$status" -eq 0 ] || fail "the later start ended with $status"

for _ in $(seq 100); do
    [ "$(xdotool getactivewindow 2>/dev/null)" = "$window" ] && break
    sleep 0.1
done
xwininfo -id "$window" | grep -q 'Map State: IsViewable' || fail "the window stayed minimised"
[ "$(xdotool getactivewindow)" = "$window" ] || fail "the window was not made active"
for _ in $(seq 50); do
    import -window "$window" "$scratch/shot.png"
    [ "$(ink_pixels "$scratch/shot.png" 153x361+40+32)" -ge 40 ] && break
    sleep 0.1
done
[ "$(ink_pixels "$scratch/shot.png" 153x361+40+32)" -ge 40 ] || fail "the file was not loaded"
echo "PASS"
