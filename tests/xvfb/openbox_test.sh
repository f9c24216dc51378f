#!/usr/bin/env bash
# The editor under a real window manager (openbox), checked by the window
# manager's own figures: the first start centres the frame, the placement
# record is the outer frame, five start/close cycles leave record and frame
# where they were, and the About dialog is a modal dialog transient for the
# main window that keeps its own record the same way.
#   openbox_test.sh VELMO_E
set -euo pipefail
exe=$1
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/xvfb/xtools.sh
. "$here/xtools.sh"
# shellcheck source=tests/xvfb/wmtools.sh
. "$here/wmtools.sh"
# -noreset: a server that resets when its last client leaves can refuse
# openbox while a probe of the server has just left.
in_own_server -noreset -- "$@"
if ! command -v openbox >/dev/null; then
    echo "SKIP: openbox is not installed (scripts/debian-packages.txt lists it)"
    exit 77
fi

pid=
make_scratch pid wm_pid
unit1='SOFTWARE\QOR\VELMO_E\UNIT1'
about='SOFTWARE\QOR\VELMO_E\Aboutman'

start_openbox "$scratch" || fail "openbox did not start"

# Waits for a window of the editor and checks that it stays where it first
# appeared: any correction must happen before it is seen. Prints its ID.
settled_window() {
    local id first
    id=$(wait_window "$1" "$pid") || fail "no window $1 appeared"
    first=$(outer_rect "$id")
    sleep 0.5
    [ "$(outer_rect "$id")" = "$first" ] ||
        fail "window $1 moved after it appeared: $first, then $(outer_rect "$id")"
    echo "$id"
}

start_editor() {
    "$exe" &
    pid=$!
    window=$(settled_window '^Velmora$')
}

# Closes a window through the window manager, as its close button does.
close_by_manager() { wmctrl -i -c "$1"; }

end_editor() {
    close_by_manager "$window"
    wait_ended "$pid" || fail "the editor did not end when its window was closed"
    local status=0
    wait "$pid" || status=$?
    [ "$status" -eq 0 ] || fail "the editor ended with $status"
    pid=
}

# --- the main window ---------------------------------------------------------
start_editor
read -r l r t b < <(frame_extents "$window")
[ "$((l + r + t + b))" -gt 0 ] || fail "openbox drew no frame ($l $r $t $b)"
read -r _ _ cw ch < <(client_rect "$window")
[ "$cw x $ch" = "439 x 517" ] || fail "client area is $cw x $ch, not the designed 439 x 517"
read -r left top width height < <(outer_rect "$window")
[ "$left $top" = "$(centred_at "$width" "$height")" ] ||
    fail "the frame ($left $top, $width x $height) is not centred at $(centred_at "$width" "$height")"
end_editor
record=$(stored_rect "$unit1")
[ "$record" = "$left $top $width $height" ] ||
    fail "stored $record, but the frame was $left $top $width $height"

for cycle in 1 2 3 4 5; do
    start_editor
    [ "$(outer_rect "$window")" = "$record" ] ||
        fail "cycle $cycle: the frame is $(outer_rect "$window"), the record $record"
    end_editor
    [ "$(stored_rect "$unit1")" = "$record" ] ||
        fail "cycle $cycle changed the record from $record to $(stored_rect "$unit1")"
done

# A record of the user's own: the frame goes exactly there, at that size.
store_rect "$unit1" 30 40 500 600
start_editor
[ "$(outer_rect "$window")" = "30 40 500 600" ] ||
    fail "the stored frame 30 40 500 600 opened as $(outer_rect "$window")"
record="30 40 500 600"

# Moved by the user (through the window manager): the record follows the
# frame to where it was left.
xdotool windowmove "$window" 120 90
sleep 0.5
moved=$(outer_rect "$window")
[ "$moved" != "$record" ] || fail "the window did not move"
end_editor
[ "$(stored_rect "$unit1")" = "$moved" ] ||
    fail "the frame was left at $moved, the record is $(stored_rect "$unit1")"
record=$moved
start_editor
[ "$(outer_rect "$window")" = "$record" ] ||
    fail "the moved frame $record reopened as $(outer_rect "$window")"

# --- the About dialog --------------------------------------------------------
open_about() {
    xdotool mousemove --window "$window" 216 476 click 1
    dialog=$(settled_window '^About\.\.\.$')
}
open_about
xprop -id "$dialog" _NET_WM_WINDOW_TYPE | grep -q '= _NET_WM_WINDOW_TYPE_DIALOG' ||
    fail "the About dialog is no dialog: $(xprop -id "$dialog" _NET_WM_WINDOW_TYPE)"
owner=$(xprop -id "$dialog" WM_TRANSIENT_FOR | sed -n 's/.*# //p')
[ "$((owner))" -eq "$window" ] || fail "the About dialog is transient for $owner, not $window"
xprop -id "$dialog" _NET_WM_STATE | grep -q _NET_WM_STATE_MODAL || fail "the About dialog is not modal"
! xprop -id "$dialog" _NET_WM_ALLOWED_ACTIONS | grep -q MAXIMIZE ||
    fail "the About dialog can be maximised"
# The dialog asks for no minimise and no maximise function (openbox's own
# policy still offers minimising a dialog, which the hint cannot take away).
functions=$(xprop -id "$dialog" _MOTIF_WM_HINTS | sed -n 's/.*= *//p' | cut -d, -f2)
[ "$((functions & 0x18))" -eq 0 ] || fail "the About dialog asks to be minimisable ($functions)"
read -r _ _ cw ch < <(client_rect "$dialog")
[ "$cw x $ch" = "344 x 302" ] || fail "the About dialog's client area is $cw x $ch"
read -r dl dt dw dh < <(outer_rect "$dialog")
[ "$dl $dt" = "$(centred_at "$dw" "$dh")" ] || fail "the About dialog's frame is not centred"

# It stays above its owner, also when the owner is clicked.
xdotool mousemove --window "$window" 300 300 click 1
sleep 0.3
stacking=$(xprop -root _NET_CLIENT_LIST_STACKING | sed -n 's/.*# //p' | tr -d ',')
last=$(echo "$stacking" | awk '{ print $NF }')
[ "$((last))" -eq "$dialog" ] || fail "the About dialog is not on top: $stacking"

close_by_manager "$dialog"
for _ in $(seq 50); do xwininfo -id "$dialog" >/dev/null 2>&1 || break; sleep 0.1; done
[ "$(stored_rect "$about")" = "$dl $dt $dw $dh" ] ||
    fail "the About record is $(stored_rect "$about"), its frame was $dl $dt $dw $dh"
for showing in 2 3; do
    open_about
    [ "$(outer_rect "$dialog")" = "$dl $dt $dw $dh" ] ||
        fail "About showing $showing: frame $(outer_rect "$dialog"), record $dl $dt $dw $dh"
    xdotool mousemove --window "$dialog" 170 280 click 1 # OK
    for _ in $(seq 50); do xwininfo -id "$dialog" >/dev/null 2>&1 || break; sleep 0.1; done
    [ "$(stored_rect "$about")" = "$dl $dt $dw $dh" ] ||
        fail "About showing $showing changed the record to $(stored_rect "$about")"
done

end_editor
[ "$(stored_rect "$unit1")" = "$record" ] || fail "the record changed to $(stored_rect "$unit1")"
echo "PASS"
