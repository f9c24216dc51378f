#!/usr/bin/env bash
# At a scale factor (QT_SCALE_FACTOR) under openbox on a 2560x1600 screen:
# the placement record is the outer frame in logical pixels, frame included;
# start/close cycles and About showings, also with openbox busy at the show,
# leave record and frame where they were; a record made at scale 1 near the bottom-right corner, mostly off the
# screen at this scale, opens inside the screen. Frames are compared in the
# server's device pixels, to within the rounding of one logical pixel.
#   hidpi_test.sh SCALE VELMO_E OPENBOX
set -euo pipefail
scale=$1
exe=$2
openbox_program=$3
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/xvfb/xtools.sh
. "$here/xtools.sh"
# shellcheck source=tests/xvfb/wmtools.sh
. "$here/wmtools.sh"
export XVFB_SCREEN=2560x1600x24
in_own_server -noreset -- "$@"
skip_without_wm openbox "$openbox_program"

pid=
make_scratch pid wm_pid
export QT_SCALE_FACTOR=$scale
unit1='SOFTWARE\QOR\VELMO_E\UNIT1'
about='SOFTWARE\QOR\VELMO_E\Aboutman'
start_wm openbox "$openbox_program" "$scratch" || fail "openbox did not start"

# Device pixels of a length or a position in logical pixels.
device() { awk -v v="$1" -v s="$scale" 'BEGIN { printf "%d", (v * s >= 0) ? v * s + 0.5 : v * s - 0.5 }'; }
# "LEFT TOP WIDTH HEIGHT" in logical pixels, in device pixels.
device_rect() {
    local l t w h
    read -r l t w h <<<"$1"
    echo "$(device "$l") $(device "$t") $(device "$w") $(device "$h")"
}
# Whether two rectangles lie within 2 device pixels of each other, edge by edge.
near() {
    python3 - "$1" "$2" <<'PY'
import sys
a, b = (list(map(int, r.split())) for r in sys.argv[1:])
sys.exit(0 if len(a) == len(b) == 4 and all(abs(x - y) <= 2 for x, y in zip(a, b)) else 1)
PY
}


close_about() {
    wmctrl -i -c "$dialog"
    for _ in $(seq 100); do
        xwininfo -id "$dialog" >/dev/null 2>&1 || return 0
        sleep 0.05
    done
    fail "the About dialog did not close"
}

# --- first start: centred, recorded in logical pixels ------------------------
start_editor
frame=$(settled_outer "$window") || fail "the main window did not settle"
read -r _ _ cw ch < <(client_rect "$window")
near "0 0 $cw $ch" "0 0 $(device 439) $(device 517)" ||
    fail "the client area is $cw x $ch device pixels, not 439 x 517 logical at $scale"
read -r _ _ fw fh <<<"$frame"
near "$frame" "$(centred_at "$fw" "$fh") $fw $fh" || fail "the frame $frame is not centred"
open_about "$(device 216)" "$(device 476)"
about_frame=$(settled_outer "$dialog") || fail "the About dialog did not settle"
close_about
end_editor
record=$(stored_rect "$unit1")
about_record=$(stored_rect "$about")
near "$(device_rect "$record")" "$frame" ||
    fail "the record $record (logical, at $scale) is not the frame $frame (device)"
near "$(device_rect "$about_record")" "$about_frame" ||
    fail "the About record $about_record (logical, at $scale) is not its frame $about_frame"

# --- cycles: nothing creeps -------------------------------------------------
# The last with openbox busy at each show: a late frame places alike. Whether
# the frame was told before the show decides whether the client's place or
# the frame's corner is rounded to device pixels, so frames may lie a device
# pixel apart; the records, in logical pixels, do not change at all.
for cycle in 1 2 3 busy; do
    if [ "$cycle" = busy ]; then
        while_wm_busy launch_editor
        await_main_window
    else
        start_editor
    fi
    near "$(settled_outer "$window")" "$frame" ||
        fail "cycle $cycle: the frame is $(outer_rect "$window"), it was $frame"
    if [ "$cycle" = busy ]; then
        # Sent to the window itself: openbox holds back real clicks while
        # it is stopped, until it goes on.
        xdotool mousemove --window "$window" "$(device 216)" "$(device 476)"
        while_wm_busy xdotool click --window "$window" 1
        dialog=$(wait_window '^About\.\.\.$' "$pid") || fail "the About dialog did not appear"
    else
        open_about "$(device 216)" "$(device 476)"
    fi
    near "$(settled_outer "$dialog")" "$about_frame" ||
        fail "cycle $cycle: the About frame is $(outer_rect "$dialog"), it was $about_frame"
    close_about
    end_editor
    [ "$(stored_rect "$unit1")" = "$record" ] ||
        fail "cycle $cycle changed the record from $record to $(stored_rect "$unit1")"
    [ "$(stored_rect "$about")" = "$about_record" ] ||
        fail "cycle $cycle changed the About record from $about_record to $(stored_rect "$about")"
done

# --- a record made at scale 1 in the bottom-right corner -----------------------
# Inside the screen, to within the rounding of a screen whose logical size is
# no whole number (2560 / 1.5).
inside() {
    local l t w h
    read -r l t w h <<<"$1"
    [ "$l" -ge 0 ] && [ "$t" -ge 0 ] && [ $((l + w)) -le 2562 ] && [ $((t + h)) -le 1602 ]
}
python3 - "$XDG_CONFIG_HOME/velmo_e/registry.json" <<'PY'
import json, sys
json.dump({"SOFTWARE\\QOR\\VELMO_E\\UNIT1": {"Top": 1040, "Left": 2100, "Width": 447, "Height": 544},
           "SOFTWARE\\QOR\\VELMO_E\\Aboutman": {"Top": 1250, "Left": 2190, "Width": 354, "Height": 331}},
          open(sys.argv[1], "w"))
PY
start_editor
frame=$(settled_outer "$window") || fail "the main window did not settle"
inside "$frame" || fail "the record 2100 1040 447 544 opened at $frame (device), off the screen at $scale"
read -r _ _ fw fh <<<"$frame"
near "0 0 $fw $fh" "0 0 $(device 447) $(device 544)" || fail "the frame's size changed: $frame"
open_about "$(device 216)" "$(device 476)"
about_frame=$(settled_outer "$dialog") || fail "the About dialog did not settle"
inside "$about_frame" ||
    fail "the About record 2190 1250 354 331 opened at $about_frame (device), off the screen at $scale"
close_about
end_editor
echo "PASS"
