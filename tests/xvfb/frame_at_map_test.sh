#!/usr/bin/env bash
# A window opened from its placement record under a window manager that tells
# its frame only once the window is mapped: from the map until half a second
# later the frame's outer corner stays where the record puts it. The main
# window then takes the record's size, once the frame is known; the About
# dialog, of a fixed size, keeps the frame it was mapped with. Also with the
# window manager busy while the editor starts. Followed by the
# server's own figures for the frame window (frame_watch), start after start.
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

# Checks frame_watch's lines in FILE ("MS LEFT TOP WIDTH HEIGHT"): each frame
# has its corner at LEFT TOP, and the last is LEFT TOP WIDTH HEIGHT, or with
# `same` every frame is the first. A frame of one pixel is a window
# manager's frame before it has its size; nothing of it shows.
check_frames() {
    python3 - "$@" <<'PY'
import sys
path, left, top, width, height, mode = sys.argv[1:]
frames = [tuple(map(int, line.split()[1:])) for line in open(path) if line.strip()]
frames = [f for f in frames if f[2] > 1 or f[3] > 1]
if not frames:
    sys.exit("no frame was seen")
moved = [f for f in frames if f[:2] != (int(left), int(top))]
if moved:
    sys.exit(f"the frame's corner left {left},{top}: {frames}")
want = frames[0] if mode == "same" else (int(left), int(top), int(width), int(height))
if mode == "same" and any(f != want for f in frames):
    sys.exit(f"the frame changed: {frames}")
if frames[-1] != want:
    sys.exit(f"the frame ended as {frames[-1]}, not {want}: {frames}")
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
# The last start with the window manager busy: it reads the size hints only
# after the frame was told, so the gravity they give by then decides the corner.
for start in 1 2 3 busy; do
    store_rect "$unit1" 30 40 500 600
    if [ "$start" = busy ]; then
        while_wm_busy watch_main
    else
        watch_main
    fi
    wait_watcher
    check_frames "$scratch/main.txt" 30 40 500 600 sized ||
        fail "start $start: the main window under $wm"
done

# The About dialog, over a main window placed by its record as well.
for showing in 1 2; do
    python3 - "$XDG_CONFIG_HOME/velmo_e/registry.json" "$unit1" "$about" <<'PY'
import json, sys
path, unit1, about = sys.argv[1:]
json.dump({unit1: {"Top": 40, "Left": 30, "Width": 500, "Height": 600},
           about: {"Top": 150, "Left": 200, "Width": 344, "Height": 302}}, open(path, "w"))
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
    check_frames "$scratch/about.txt" 200 150 0 0 same ||
        fail "showing $showing: the About dialog under $wm"
done
echo "PASS"
