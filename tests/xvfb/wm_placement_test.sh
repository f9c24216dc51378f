#!/usr/bin/env bash
# The editor without a window manager and under real ones, checked by the
# server's and the window manager's own figures: the first start centres the
# frame at the designed size (exactly where the frame is known before the map), the placement record is the outer frame, five
# start/close cycles and a start while the window manager is busy leave record
# and frame where they were, a record of the user's own and a move are
# honoured, and the About dialog is a modal dialog transient for the main
# window that keeps its own record the same way over three showings. No
# control of the main window ever becomes a native window.
#   wm_placement_test.sh bare|openbox|fluxbox|kwin|icewm VELMO_E CLOSE_REQUEST [WM_PROGRAM]
set -euo pipefail
wm=$1
exe=$2
close_request=$3
wm_program=${4:-}
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/xvfb/xtools.sh
. "$here/xtools.sh"
# shellcheck source=tests/xvfb/wmtools.sh
. "$here/wmtools.sh"
# -noreset: a server that resets when its last client leaves can refuse a
# window manager while a probe of the server has just left.
in_own_server -noreset -- "$@"
[ "$wm" = bare ] || skip_without_wm "$wm" "$wm_program"

pid=
make_scratch pid wm_pid
unit1='SOFTWARE\QOR\VELMO_E\UNIT1'
about='SOFTWARE\QOR\VELMO_E\Aboutman'

if [ "$wm" != bare ]; then
    start_wm "$wm" "$wm_program" "$scratch" || fail "$wm did not start"
fi

# Waits up to 10 seconds until `outer_rect ID` is WANT; a window manager that
# tells its frame only after mapping has the window placed once more then.
wait_outer() {
    for _ in $(seq 200); do
        [ "$(outer_rect "$1")" = "$2" ] && return 0
        sleep 0.05
    done
    return 1
}

# Where the window manager answers the frame request before the map (or
# draws no frame), a showing knows its frame and is centred exactly.
# Elsewhere (kwin takes no request, fluxbox never answers one) it is centred
# by the frame expected: with nothing seen before it may be off the centre by
# up to its own border and title bar; a window shown over another of that
# window manager's expects the other's frame, and is off by no more than the
# two frames differ. It is never moved after.
case $wm in
bare | openbox | icewm) answers=1 ;;
*) answers=0 ;;
esac

abs() {
    echo $(($1 < 0 ? -$1 : $1))
}

# The frame window ID has: "LEFT RIGHT TOP BOTTOM", all 0 without one.
extents_or_none() {
    if xprop -id "$1" _NET_FRAME_EXTENTS | grep -q '='; then
        frame_extents "$1"
    else
        echo 0 0 0 0
    fi
}

# Whether the frame "LEFT TOP WIDTH HEIGHT" of window ID, client size CW x CH,
# is centred on the screen, within what the frame expected may miss (the
# frame of window OTHER_ID being the one expected, where given).
#   is_centred ID CW CH LEFT TOP WIDTH HEIGHT [OTHER_ID]
is_centred() {
    local l r t b ol=0 or=0 ot=0 ob=0 cw ch want_left want_top
    read -r l r t b < <(extents_or_none "$1")
    [ -n "${8:-}" ] && read -r ol or ot ob < <(extents_or_none "$8")
    read -r _ _ cw ch < <(client_rect "$1")
    [ "$cw $ch" = "$2 $3" ] && [ "$6 $7" = "$((cw + l + r)) $((ch + t + b))" ] || return 1
    read -r want_left want_top < <(centred_at "$6" "$7")
    local dx=$(($4 - want_left)) dy=$(($5 - want_top)) slack_x=0 slack_y=0
    if [ "$answers" = 0 ]; then
        slack_x=$(($(abs $((l - ol))) + $(abs $((r - or)))))
        slack_y=$(($(abs $((t - ot))) + $(abs $((b - ob)))))
    fi
    [ "$(abs "$dx")" -le "$slack_x" ] && [ "$(abs "$dy")" -le "$slack_y" ]
}

# Waits until the window is centred at the designed client size inside a
# frame (none without a window manager). Prints the frame.
#   wait_centred ID CW CH [OTHER_ID]
wait_centred() {
    local now
    for _ in $(seq 200); do
        now=$(outer_rect "$1")
        # shellcheck disable=SC2086 # the frame's four figures
        if { [ "$wm" = bare ] || xprop -id "$1" _NET_FRAME_EXTENTS | grep -q '='; } &&
            is_centred "$1" "$2" "$3" $now ${4:-}; then
            echo "$now"
            return 0
        fi
        sleep 0.05
    done
    return 1
}

# Closes a window as its close button does: through the window manager, or
# with the close request itself where there is none (wmtools.sh's, redefined).
close_window() {
    if [ "$wm" = bare ]; then
        "$close_request" "$1"
    else
        wmctrl -i -c "$1"
    fi
}


wait_gone() {
    for _ in $(seq 100); do
        xwininfo -id "$1" >/dev/null 2>&1 || return 0
        sleep 0.05
    done
    fail "window $1 did not go"
}

# The main window's child windows, but for the 1x1 window that Qt gives the
# window manager for the user's last input time (_NET_WM_USER_TIME_WINDOW,
# made only for window managers that list it): a native control would be one.
native_children() {
    local time_window
    time_window=$(xprop -id "$1" _NET_WM_USER_TIME_WINDOW 2>/dev/null | sed -n 's/.*# //p')
    xwininfo -children -id "$1" | sed -n 's/^ *\(0x[0-9a-f]*\) .*/\1/p' |
        while read -r child; do
            [ -n "$time_window" ] && [ "$((child))" -eq "$((time_window))" ] && continue
            xwininfo -id "$child" | sed -n 's/^xwininfo: Window id: //p'
        done
}

# --- the main window ---------------------------------------------------------
start_editor
read -r left top width height < <(wait_centred "$window" 439 517) ||
    fail "the frame $(outer_rect "$window") (client $(client_rect "$window")) is not centred around the designed 439 x 517"
if [ "$wm" != bare ]; then
    [ "$((width * height))" -gt $((439 * 517)) ] || fail "$wm drew no frame"
fi
end_editor
record=$(stored_rect "$unit1")
[ "$record" = "$left $top $width $height" ] ||
    fail "stored $record, but the frame was $left $top $width $height"

for cycle in 1 2 3 4 5; do
    start_editor
    wait_outer "$window" "$record" ||
        fail "cycle $cycle: the frame is $(outer_rect "$window"), the record $record"
    end_editor
    [ "$(stored_rect "$unit1")" = "$record" ] ||
        fail "cycle $cycle changed the record from $record to $(stored_rect "$unit1")"
done

# A window manager busy while the editor starts: the record holds all the same.
if [ "$wm" != bare ]; then
    while_wm_busy launch_editor
    await_main_window
    wait_outer "$window" "$record" ||
        fail "under a busy $wm the frame is $(outer_rect "$window"), the record $record"
    end_editor
fi

# Frames remembered that are damaged, or another window manager's, are not
# used: the record's frame opens as it would with none remembered, by the
# frame told before the map or seen around another window (the frame is the
# record), or by none (the client area is). One remembered wrong (a theme
# changed since) leaves the corner where the record puts it, and the client
# area the record less that frame. The told frame is remembered again, for
# the starts below.
#   remembered_frame_case NAME FRAMES_JSON CLIENT_WIDTH CLIENT_HEIGHT
remembered_frame_case() {
    store_rect "$unit1" 30 40 500 600
    python3 -c 'import sys; open(sys.argv[1], "w").write(sys.argv[2])' \
        "$XDG_CONFIG_HOME/velmo_e/frames.json" "$2"
    start_editor
    read -r left top width height < <(settled_outer "$window") || fail "$1: never framed"
    read -r _ _ cw ch < <(client_rect "$window")
    if [ "$left $top" != "30 40" ] ||
        { [ "$width $height" != "500 600" ] && [ "$cw $ch" != "$3 $4" ]; }; then
        fail "$1: the frame is $left $top $width $height (client $cw x $ch)"
    fi
    end_editor
}
if [ "$wm" != bare ]; then
    manager=$(xprop -id "$(xprop -root _NET_SUPPORTING_WM_CHECK | sed -n 's/.*# //p')" \
        _NET_WM_NAME | sed -n 's/.*= "\(.*\)"$/\1/p')
    remembered_frame_case "damaged and foreign frames remembered" \
        "{\"$manager\": {\"TForm1\": [50, \"wide\", 50, 50]},
          \"$manager 2\": {\"TForm1\": [50, 50, 50, 50]}}" 500 600
    remembered_frame_case "a wrong frame remembered" \
        "{\"$manager\": {\"TForm1\": [5, 5, 5, 5]}}" 490 590
fi

# A record of the user's own: the frame goes exactly there, at that size.
store_rect "$unit1" 30 40 500 600
record="30 40 500 600"
start_editor
wait_outer "$window" "$record" || fail "the stored frame $record opened as $(outer_rect "$window")"

# Moved by the user: the record follows the frame to where it was left.
xdotool windowmove "$window" 120 90
for _ in $(seq 100); do
    [ "$(outer_rect "$window")" != "$record" ] && break
    sleep 0.05
done
moved=$(outer_rect "$window")
[ "$moved" != "$record" ] || fail "the window did not move"
end_editor
[ "$(stored_rect "$unit1")" = "$moved" ] ||
    fail "the frame was left at $moved, the record is $(stored_rect "$unit1")"
record=$moved
start_editor
wait_outer "$window" "$record" || fail "the moved frame $record reopened as $(outer_rect "$window")"

# --- the About dialog --------------------------------------------------------
open_about 216 476
xprop -id "$dialog" _NET_WM_WINDOW_TYPE | grep -q '= _NET_WM_WINDOW_TYPE_DIALOG' ||
    fail "the About dialog is no dialog: $(xprop -id "$dialog" _NET_WM_WINDOW_TYPE)"
owner=$(xprop -id "$dialog" WM_TRANSIENT_FOR | sed -n 's/.*# //p')
[ "$((owner))" -eq "$window" ] || fail "the About dialog is transient for $owner, not $window"
xprop -id "$dialog" _NET_WM_STATE | grep -q _NET_WM_STATE_MODAL || fail "the About dialog is not modal"
! xprop -id "$dialog" _NET_WM_ALLOWED_ACTIONS | grep -q MAXIMIZE ||
    fail "the About dialog can be maximised"
# The dialog asks for no minimise and no maximise function (a window manager's
# own policy may still offer minimising a dialog, which the hint cannot take away).
functions=$(xprop -id "$dialog" _MOTIF_WM_HINTS | sed -n 's/.*= *//p' | cut -d, -f2)
[ "$((functions & 0x18))" -eq 0 ] || fail "the About dialog asks to be minimisable ($functions)"
read -r dl dt dw dh < <(wait_centred "$dialog" 344 302 "$window") ||
    fail "the About dialog's frame $(outer_rect "$dialog") (client $(client_rect "$dialog")) is not centred around 344 x 302"

if [ "$wm" != bare ]; then
    # It stays above its owner, also when the owner is clicked.
    xdotool mousemove --window "$window" 300 300 click 1
    sleep 0.2
    stacking=$(xprop -root _NET_CLIENT_LIST_STACKING | sed -n 's/.*# //p' | tr -d ',')
    last=$(echo "$stacking" | awk '{ print $NF }')
    [ "$((last))" -eq "$dialog" ] || fail "the About dialog is not on top: $stacking"
fi

close_window "$dialog"
wait_gone "$dialog"
[ "$(stored_rect "$about")" = "$dl $dt $dw $dh" ] ||
    fail "the About record is $(stored_rect "$about"), its frame was $dl $dt $dw $dh"
for showing in 2 3; do
    open_about 216 476
    wait_outer "$dialog" "$dl $dt $dw $dh" ||
        fail "About showing $showing: frame $(outer_rect "$dialog"), record $dl $dt $dw $dh"
    if [ "$showing" = 2 ]; then
        xdotool mousemove --window "$dialog" 170 280 click 1 # OK
    else
        close_window "$dialog"
    fi
    wait_gone "$dialog"
    [ "$(stored_rect "$about")" = "$dl $dt $dw $dh" ] ||
        fail "About showing $showing changed the record to $(stored_rect "$about")"
done

natives=$(native_children "$window")
[ -z "$natives" ] || fail "the main window has native child windows: $natives"

end_editor
[ "$(stored_rect "$unit1")" = "$record" ] || fail "the record changed to $(stored_rect "$unit1")"
echo "PASS"
