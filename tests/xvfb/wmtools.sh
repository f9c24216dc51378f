# shellcheck shell=bash
# Helpers for looking at the editor's windows by the window manager's figures.

# Ends the script as skipped when window manager NAME's PROGRAM is not there.
#   skip_without_wm NAME PROGRAM
skip_without_wm() {
    if [ ! -x "$2" ]; then
        echo "SKIP: $1 is not installed (scripts/debian-packages.txt lists it)"
        exit 77
    fi
}

# Starts openbox on the current display, its log in folder DIR and any further
# options given to it, and waits until it manages windows (its check window is
# announced on the root). Sets wm_pid.
#   start_openbox DIR [OPENBOX_OPTION...]
start_openbox() {
    local log=$1/openbox.log
    shift
    openbox --sm-disable "$@" >"$log" 2>&1 &
    # shellcheck disable=SC2034 # the test that sources this ends it
    wm_pid=$!
    for _ in $(seq 100); do
        xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && return 0
        sleep 0.1
    done
    return 1
}

# Starts a window manager on the current display, its log in folder DIR, and
# waits until it manages windows (its check window is announced on the root
# and names itself). Sets wm_pid.
#   start_wm openbox|fluxbox|kwin|icewm PROGRAM DIR
start_wm() {
    local name=$1 program=$2 log=$3/$1.log
    case $name in
    openbox) "$program" --sm-disable >"$log" 2>&1 & ;;
    # Without compositing, which Xvfb cannot give it; its decoration is
    # Breeze (kwin-style-breeze).
    kwin) KWIN_COMPOSE=N "$program" >"$log" 2>&1 & ;;
    # Each makes its settings in the (scratch) home.
    fluxbox | icewm) "$program" >"$log" 2>&1 & ;;
    *) return 1 ;;
    esac
    # shellcheck disable=SC2034 # the test that sources this ends it
    wm_pid=$!
    local check
    for _ in $(seq 200); do
        check=$(xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | sed -n 's/.*# //p')
        if [ -n "$check" ] && xprop -id "$check" _NET_SUPPORTING_WM_CHECK 2>/dev/null |
            grep -q "# $check\$" && xprop -id "$check" _NET_WM_NAME >/dev/null 2>&1; then
            return 0
        fi
        sleep 0.05
    done
    return 1
}

# The frame the window manager drew around a window: "LEFT RIGHT TOP BOTTOM".
frame_extents() {
    xprop -id "$1" _NET_FRAME_EXTENTS | sed -n 's/.*= *//p' | tr -d ','
}

# The client area: "X Y WIDTH HEIGHT" on the screen.
client_rect() {
    xwininfo -id "$1" | awk '/Absolute upper-left X/ { x = $4 } /Absolute upper-left Y/ { y = $4 }
        /^  Width:/ { w = $2 } /^  Height:/ { h = $2 } END { print x, y, w, h }'
}

# The outer frame, border and title bar included: "LEFT TOP WIDTH HEIGHT",
# the way the placement record holds it. Without a frame it is the client area.
outer_rect() {
    local x y w h l=0 r=0 t=0 b=0
    read -r x y w h < <(client_rect "$1")
    if xprop -id "$1" _NET_FRAME_EXTENTS | grep -q '='; then
        read -r l r t b < <(frame_extents "$1")
    fi
    echo "$((x - l)) $((y - t)) $((w + l + r)) $((h + t + b))"
}

# A window's placement record in the store: "LEFT TOP WIDTH HEIGHT", empty when
# the record is missing.
stored_rect() {
    python3 - "$XDG_CONFIG_HOME/velmo_e/registry.json" "$1" <<'PY'
import json, sys
try:
    record = json.load(open(sys.argv[1]))[sys.argv[2]]
    print(record["Left"], record["Top"], record["Width"], record["Height"])
except (OSError, KeyError, ValueError):
    pass
PY
}

# Writes one placement record, replacing the store.
store_rect() {
    mkdir -p "$XDG_CONFIG_HOME/velmo_e"
    python3 - "$XDG_CONFIG_HOME/velmo_e/registry.json" "$1" "$2" "$3" "$4" "$5" <<'PY'
import json, sys
path, key, left, top, width, height = sys.argv[1:]
json.dump({key: {"Top": int(top), "Left": int(left), "Width": int(width),
                 "Height": int(height)}}, open(path, "w"))
PY
}

# The screen's size: "WIDTH HEIGHT".
screen_size() {
    xwininfo -root | awk '/^  Width:/ { w = $2 } /^  Height:/ { h = $2 } END { print w, h }'
}

# Where a frame of this size is centred on the screen: "LEFT TOP".
centred_at() {
    local sw sh
    read -r sw sh < <(screen_size)
    local left=$(((sw - $1) / 2)) top=$(((sh - $2) / 2))
    echo "$((left < 0 ? 0 : left)) $((top < 0 ? 0 : top))"
}

# Runs COMMAND... while the window manager $wm_pid is stopped, and lets it go
# on half a second later: busy elsewhere, it then answers the frame request,
# the size and the map all at once, long after the window was shown.
while_wm_busy() {
    kill -STOP "$wm_pid"
    "$@"
    sleep 0.5
    kill -CONT "$wm_pid"
}

# Starts the editor "$exe" and sets pid to it.
launch_editor() {
    "$exe" &
    pid=$!
}

# Waits for the editor's main window and sets window to it.
await_main_window() {
    window=$(wait_window '^Velmora$' "$pid") || fail "the main window did not appear"
}

# Starts the editor "$exe" and sets pid and window to it and its main window.
start_editor() {
    launch_editor
    await_main_window
}

# Waits until `outer_rect ID` stays the same for a moment, framed, and prints it.
settled_outer() {
    local last='' now
    for _ in $(seq 200); do
        now=$(outer_rect "$1")
        if [ "$now" = "$last" ] && xprop -id "$1" _NET_FRAME_EXTENTS | grep -q '='; then
            echo "$now"
            return 0
        fi
        last=$now
        sleep 0.05
    done
    return 1
}

# Closes a window as its close button does, through the window manager. A
# test without one defines its own.
close_window() {
    wmctrl -i -c "$1"
}

# Closes the editor's main window and waits until the editor has ended, well.
end_editor() {
    close_window "$window"
    wait_ended "$pid" || fail "the editor did not end when its window was closed"
    local status=0
    wait "$pid" || status=$?
    [ "$status" -eq 0 ] || fail "the editor ended with $status"
    pid=
}

# Clicks the main window's About button, at device pixels X Y of the window
# (216 476 at scale 1), and sets dialog to the About dialog.
#   open_about X Y
open_about() {
    xdotool mousemove --window "$window" "$1" "$2" click 1
    dialog=$(wait_window '^About\.\.\.$' "$pid") || fail "the About dialog did not appear"
}
