#!/usr/bin/env bash
# From the moment it is mapped until half a second later, a window's frame
# neither moves nor changes its size, whatever the window manager tells when:
# a first start (centred, nothing known of the frame before), a start from
# the placement record with and without the frame known from a start before,
# each also with the window manager busy while the editor starts, and the
# About dialog over the main window. A record's corner is where the frame
# shows; the record's size is the frame's wherever the frame was known before
# the map. Followed by the server's own figures for the frame window
# (frame_watch), start after start.
#   frame_at_map_test.sh openbox|fluxbox|kwin|icewm VELMO_E FRAME_WATCH WM_PROGRAM
set -euo pipefail
wm=$1
exe=$2
frame_watch=$3
wm_program=$4
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/xvfb/xtools.sh
. "$here/xtools.sh"
# shellcheck source=tests/xvfb/wmtools.sh
. "$here/wmtools.sh"
in_own_server -noreset -- "$@"
skip_without_wm "$wm" "$wm_program"

watcher=
make_scratch watcher wm_pid
unit1='SOFTWARE\QOR\VELMO_E\UNIT1'
about='SOFTWARE\QOR\VELMO_E\Aboutman'
start_wm "$wm" "$wm_program" "$scratch" || fail "$wm did not start"

# Checks frame_watch's lines in FILE ("MS LEFT TOP WIDTH HEIGHT"): every frame
# is the first, and the first has its corner at LEFT TOP and the size
# WIDTH HEIGHT, where given. A frame of one pixel is a window manager's frame
# before it has its size; nothing of it shows.
#   check_still FILE [LEFT TOP [WIDTH HEIGHT]]
check_still() {
    python3 - "$@" <<'PY'
import sys
path, *want = sys.argv[1:]
frames = [tuple(map(int, line.split()[1:])) for line in open(path) if line.strip()]
frames = [f for f in frames if f[2] > 1 or f[3] > 1]
if not frames:
    sys.exit("no frame was seen")
changed = [f for f in frames if f != frames[0]]
if changed:
    sys.exit(f"the frame changed after the map: {frames}")
if list(frames[0][:len(want)]) != [int(w) for w in want]:
    sys.exit(f"the frame is {frames[0]}, not at {want}")
PY
}

# Waits up to 20 seconds for frame_watch to end (it ends the editor), then
# ends it.
wait_watcher() {
    wait_ended "$watcher" || true
    end_within 2 "$watcher"
    watcher=
}

watch_main() {
    "$frame_watch" 500 Velmora "$exe" >"$scratch/main.txt" &
    watcher=$!
}

# Starts the editor, with the window manager busy when the first argument is
# `busy`, and checks the main window's frame (check_still's arguments follow).
#   start_still idle|busy NAME [LEFT TOP [WIDTH HEIGHT]]
start_still() {
    local how=$1 name=$2
    shift 2
    if [ "$how" = busy ]; then
        while_wm_busy watch_main
    else
        watch_main
    fi
    wait_watcher
    check_still "$scratch/main.txt" "$@" || fail "$name: the main window under $wm"
}

# Where the window manager answers the frame request before the map, the
# frame is known at a start that knows nothing yet (kwin takes no request,
# fluxbox never answers one).
case $wm in
openbox | icewm) answers=1 ;;
*) answers=0 ;;
esac
# Forgets every record and every frame the editor has seen.
forget() {
    rm -rf "$XDG_CONFIG_HOME"
}

# A first start, centred: the frame is where it first shows.
for how in idle busy; do
    forget
    start_still "$how" "a first start ($how)"
done

# From the record, first with no frame seen before: its corner holds, and its
# size where the frame was known.
for start in 1 2 3 busy; do
    [ "$start" = 1 ] && forget
    store_rect "$unit1" 30 40 500 600
    how=idle
    [ "$start" = busy ] && how=busy
    if [ "$start" = 1 ] && [ "$answers" = 0 ]; then
        start_still "$how" "start $start" 30 40
    else
        start_still "$how" "start $start" 30 40 500 600
    fi
done

# The About dialog over a main window placed by its record as well: centred
# at its first showing, from its own record at the second.
for showing in 1 2; do
    python3 - "$XDG_CONFIG_HOME/velmo_e/registry.json" "$unit1" "$about" "$showing" <<'PY'
import json, sys
path, unit1, about, showing = sys.argv[1:]
records = {unit1: {"Top": 40, "Left": 30, "Width": 500, "Height": 600}}
if showing == "2":
    records[about] = {"Top": 150, "Left": 200, "Width": 344, "Height": 302}
json.dump(records, open(path, "w"))
PY
    "$frame_watch" 500 'About...' "$exe" >"$scratch/about.txt" &
    watcher=$!
    window=
    for _ in $(seq 200); do
        window=$(xdotool search --onlyvisible --name '^Velmora$' 2>/dev/null | head -n 1) || true
        [ -n "$window" ] && break
        sleep 0.1
    done
    [ -n "$window" ] || fail "the main window did not appear"
    xdotool mousemove --window "$window" 216 476 click 1
    wait_watcher
    if [ "$showing" = 1 ]; then
        check_still "$scratch/about.txt"
    else
        check_still "$scratch/about.txt" 200 150
    fi || fail "showing $showing: the About dialog under $wm"
done
echo "PASS"
