#!/usr/bin/env bash
# Two monitors side by side on one X screen (RandR 1.5 monitors), each at its
# own scale (QT_SCREEN_SCALE_FACTORS), under openbox: the first start centres
# the main window on the primary, left monitor; a window moved to the other
# monitor of another scale keeps its logical size there, and closed, is
# recorded in that monitor's logical pixels; the client area is never below
# the layout's size, nor is the minimum in its size hints; from a
# record on either monitor, made by a move across or written by hand, start
# after start opens the frame at the same place on that monitor and leaves
# the record as it was. The About dialog first opens over the monitor of the
# main window. Frames are the server's, in device pixels.
#   two_monitors_test.sh LEFT_SCALE RIGHT_SCALE VELMO_E SCREENS_PROBE OPENBOX
set -euo pipefail
left_scale=$1
right_scale=$2
exe=$3
probe=$4
openbox_program=$5
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/xvfb/xtools.sh
. "$here/xtools.sh"
# shellcheck source=tests/xvfb/wmtools.sh
. "$here/wmtools.sh"
# Two monitors of 1920 x 1200 device pixels; -noreset keeps them when the
# last client leaves.
export XVFB_SCREEN=3840x1200x24
in_own_server -noreset -- "$@"
skip_without_wm openbox "$openbox_program"
if ! command -v xrandr >/dev/null; then
    echo "SKIP: xrandr is not installed (scripts/debian-packages.txt lists x11-xserver-utils)"
    exit 77
fi

pid=
make_scratch pid wm_pid
unit1='SOFTWARE\QOR\VELMO_E\UNIT1'
about='SOFTWARE\QOR\VELMO_E\Aboutman'

# The left monitor takes the screen's one output, and with it the primary
# place; the right one is a monitor of no output. Qt's xcb platform makes a
# screen of each.
if ! xrandr --setmonitor Left 1920/508x1200/318+0+0 screen >"$scratch/xrandr.log" 2>&1 ||
    ! xrandr --setmonitor Right 1920/508x1200/318+1920+0 none >>"$scratch/xrandr.log" 2>&1; then
    echo "SKIP: this X server cannot make RandR 1.5 monitors: $(tr '\n' ' ' <"$scratch/xrandr.log")"
    exit 77
fi
export QT_SCREEN_SCALE_FACTORS="Left=$left_scale;Right=$right_scale"

# Logical pixels of a monitor at its scale, as Qt has them: its top-left corner
# stays where its device pixels put it, the rest is divided by the scale.
logical_area() { # NAME ORIGIN SCALE
    awk -v n="$1" -v o="$2" -v s="$3" 'BEGIN { printf "%s %d 0 %d %d %g\n", n, o, 1920 / s, 1200 / s, s }'
}
seen=$("$probe" 2>"$scratch/probe.log") || fail "screens_probe failed: $(cat "$scratch/probe.log")"
if [ "$(echo "$seen" | awk '{ print $1 }' | sort | tr '\n' ' ')" != "Left Right " ]; then
    echo "SKIP: Qt does not see the two monitors as two screens; it sees: $(echo "$seen" | tr '\n' ';')"
    exit 77
fi
want="$(logical_area Left 0 "$left_scale")
$(logical_area Right 1920 "$right_scale")"
[ "$seen" = "$want" ] || fail "Qt sees the screens as '$seen', not '$want'"

start_wm openbox "$openbox_program" "$scratch" || fail "openbox did not start"

# Monitor NAME's device origin and scale: "ORIGIN SCALE".
monitor() {
    case $1 in
    Left) echo "0 $left_scale" ;;
    Right) echo "1920 $right_scale" ;;
    esac
}
# A rectangle "LEFT TOP WIDTH HEIGHT" in monitor NAME's logical pixels, in
# device pixels, and back.
to_device() {
    local origin s
    read -r origin s < <(monitor "$1")
    awk -v o="$origin" -v s="$s" -v r="$2" 'function round(v) { return v >= 0 ? int(v + 0.5) : -int(-v + 0.5) }
        BEGIN { split(r, a, " "); printf "%d %d %d %d", o + round((a[1] - o) * s), round(a[2] * s), round(a[3] * s), round(a[4] * s) }'
}
to_logical() {
    local origin s
    read -r origin s < <(monitor "$1")
    awk -v o="$origin" -v s="$s" -v r="$2" 'function round(v) { return v >= 0 ? int(v + 0.5) : -int(-v + 0.5) }
        BEGIN { split(r, a, " "); printf "%d %d %d %d", o + round((a[1] - o) / s), round(a[2] / s), round(a[3] / s), round(a[4] / s) }'
}
# Whether two device rectangles on monitor NAME are one frame, edge by edge:
# the same at scale 1; elsewhere within the rounding of the frame's parts (the
# client area and each border, one logical pixel at most) to two logical
# pixels.
near() {
    local a b i s tolerance
    read -r _ s < <(monitor "$1")
    tolerance=$(awk -v s="$s" 'BEGIN { printf "%d", s == 1 ? 0 : 2 * s }')
    read -r -a a <<<"$2"
    read -r -a b <<<"$3"
    [ "${#a[@]}" -eq 4 ] && [ "${#b[@]}" -eq 4 ] || return 1
    for i in 0 1 2 3; do
        [ $((a[i] - b[i])) -le "$tolerance" ] && [ $((b[i] - a[i])) -le "$tolerance" ] || return 1
    done
}
# Whether a device rectangle lies whole on monitor NAME.
on_monitor() {
    local origin l t w h
    read -r origin _ < <(monitor "$1")
    read -r l t w h <<<"$2"
    [ "$l" -ge "$origin" ] && [ "$t" -ge 0 ] && [ $((l + w)) -le $((origin + 1920)) ] && [ $((t + h)) -le 1200 ]
}

# Waits until `outer_rect ID` has left FROM and settled again; prints it.
moved_outer() {
    for _ in $(seq 200); do
        [ "$(outer_rect "$1")" != "$2" ] && break
        sleep 0.05
    done
    settled_outer "$1"
}


# Starts the editor CYCLES times from the record it has now, which lies on
# monitor NAME: the frame opens whole there, at the record's place (to within
# the rounding of the first start), the same at every start, and the record
# stays as it was.
reopens_on() {
    local name=$1 cycles=$2 record first='' frame
    record=$(stored_rect "$unit1")
    for cycle in $(seq "$cycles"); do
        start_editor
        frame=$(settled_outer "$window") || fail "$name, start $cycle: the main window did not settle"
        on_monitor "$name" "$frame" || fail "$name, start $cycle: the record $record opened at $frame, not on $name"
        if [ -z "$first" ]; then
            near "$name" "$frame" "$(to_device "$name" "$record")" ||
                fail "$name: the record $record (logical) opened at $frame (device)"
            first=$frame
        fi
        [ "$frame" = "$first" ] || fail "$name, start $cycle: the frame is $frame, it was $first"
        end_editor
        [ "$(stored_rect "$unit1")" = "$record" ] ||
            fail "$name, start $cycle changed the record from $record to $(stored_rect "$unit1")"
    done
}

# Whether the client area of window ID on monitor NAME is at least the
# layout's 439 x 517 logical pixels, and the size hints' minimum says so too.
fits_layout() {
    local s w h mw mh
    read -r _ s < <(monitor "$1")
    read -r _ _ w h < <(client_rect "$2")
    read -r mw mh < <(xprop -id "$2" WM_NORMAL_HINTS | sed -n 's/.*minimum size: \([0-9]*\) by \([0-9]*\).*/\1 \2/p')
    awk -v s="$s" -v w="$w" -v h="$h" -v mw="${mw:-0}" -v mh="${mh:-0}" \
        'BEGIN { exit !(w >= int(439 * s) && h >= int(517 * s) && mw == int(439 * s) && mh == int(517 * s)) }'
}

# Moves the main window, which lies on monitor FROM, by its client area's
# corner to device X Y on monitor NAME: there it takes the logical size it had
# on FROM (its device size follows the scale), and when closed, the record is
# the frame it was left as, in that monitor's logical pixels.
move_and_close() {
    local from=$1 name=$2 before frame record size want client
    before=$(settled_outer "$window") || fail "the main window did not settle"
    size=$(to_logical "$from" "$(client_rect "$window")" | awk '{ print $3, $4 }')
    want=$(to_device "$name" "0 0 $size" | awk '{ print $3, $4 }')
    xdotool windowmove "$window" "$3" "$4"
    frame=$(moved_outer "$window" "$before") || fail "the window moved to $name did not settle"
    [ "$frame" != "$before" ] || fail "the window did not move to $name"
    for _ in $(seq 100); do
        client=$(client_rect "$window" | awk '{ print $3, $4 }')
        near "$name" "0 0 $client" "0 0 $want" && break
        sleep 0.05
    done
    near "$name" "0 0 $client" "0 0 $want" ||
        fail "moved from $from to $name, the client area of $size logical pixels became $client device pixels, not $want"
    frame=$(settled_outer "$window") || fail "the window moved to $name did not settle"
    on_monitor "$name" "$frame" || fail "the window moved to $3 $4 is at $frame, not on $name"
    fits_layout "$name" "$window" ||
        fail "on $name the client area $(client_rect "$window") or its minimum size ($(xprop -id "$window" WM_NORMAL_HINTS | grep minimum)) is below the layout's"
    end_editor
    record=$(stored_rect "$unit1")
    near "$name" "$(to_device "$name" "$record")" "$frame" ||
        fail "left on $name at $frame (device), recorded as $record, not $(to_logical "$name" "$frame") (logical)"
}

# --- first start: centred on the primary monitor -------------------------------
start_editor
frame=$(settled_outer "$window") || fail "the main window did not settle"
read -r _ _ fw fh <<<"$frame"
near Left "$frame" "$(((1920 - fw) / 2)) $(((1200 - fh) / 2)) $fw $fh" ||
    fail "the first frame $frame is not centred on the left monitor"
end_editor
record=$(stored_rect "$unit1")
near Left "$(to_device Left "$record")" "$frame" ||
    fail "the frame $frame (device) was recorded as $record, not $(to_logical Left "$frame") (logical)"
reopens_on Left 3

# --- moved to the right monitor, across scales ---------------------------------
start_editor
move_and_close Left Right 2200 60
reopens_on Right 3

# --- moved back to the left monitor ------------------------------------------
start_editor
move_and_close Right Left 100 40
reopens_on Left 3

# --- a record smaller than the layout opens at the layout's size, on each -------
for name in Right Left; do
    read -r origin _ < <(monitor "$name")
    store_rect "$unit1" $((origin + 100)) 40 200 150
    start_editor
    settled_outer "$window" >/dev/null || fail "$name: the main window did not settle"
    fits_layout "$name" "$window" ||
        fail "$name: the record 200 x 150 opened with the client area $(client_rect "$window") ($(xprop -id "$window" WM_NORMAL_HINTS | grep minimum))"
    end_editor
done

# --- a record of the user's own on each monitor --------------------------------
store_rect "$unit1" 2100 40 460 550
reopens_on Right 3

# The About dialog, shown for the first time, opens over the main window's monitor.
start_editor
read -r _ s < <(monitor Right)
read -r x y < <(awk -v s="$s" 'BEGIN { printf "%d %d\n", 216 * s, 476 * s }')
open_about "$x" "$y"
about_frame=$(settled_outer "$dialog") || fail "the About dialog did not settle"
on_monitor Right "$about_frame" || fail "the About dialog opened at $about_frame, not over the right monitor"
wmctrl -i -c "$dialog"
for _ in $(seq 100); do
    xwininfo -id "$dialog" >/dev/null 2>&1 || break
    sleep 0.05
done
[ -n "$(stored_rect "$about")" ] || fail "the About dialog left no record"
end_editor
store_rect "$unit1" 200 20 460 550
reopens_on Left 3
echo "PASS"
