#!/usr/bin/env bash
# The editor in a real X server, as a user meets it: the window maps at its
# designed size with its captions drawn, a second copy is refused while the
# first runs, and the quit button ends the program with status 0.
#   xvfb_test.sh VELMO_E
set -euo pipefail
exe=$1
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/xvfb/xtools.sh
. "$here/xtools.sh"
in_own_server -- "$@"

first=
second=
make_scratch first second

# Width and height of a window, as "W H".
size_of() { xwininfo -id "$1" | awk '/^  Width:/ { w = $2 } /^  Height:/ { h = $2 } END { print w, h }'; }
viewable() { xwininfo -id "$1" | grep -q 'Map State: IsViewable'; }

"$exe" &
first=$!
window=$(wait_window '^Velmora$' "$first") || fail "the editor's window did not appear"

# Without a window manager there is no frame: the X window is the client area,
# the designed outer size less the frame it was designed with.
read -r width height < <(size_of "$window")
[ "$width x $height" = "439 x 517" ] || fail "window is $width x $height, not 439 x 517"

import -window "$window" "$scratch/window.png"
# The five buttons' captions (inside their borders) and both frame captions.
for area in 117x15+22+429 117x15+294+429 117x15+22+469 117x15+158+469 117x15+294+469 \
    185x16+24+0 185x16+224+0; do
    ink=$(ink_pixels "$scratch/window.png" "$area")
    [ "$ink" -ge 40 ] || fail "nothing drawn in $area ($ink pixels)"
done

"$exe" &
second=$!
message=$(wait_window '^Velmo_e$' "$second") || fail "the second copy showed no message"
import -window "$message" "$scratch/message.png"
read -r mw mh < <(size_of "$message")
[ "$(ink_pixels "$scratch/message.png" "${mw}x${mh}+0+0")" -ge 40 ] || fail "the message is blank"
[ "$(xdotool search --onlyvisible --name '^Velmora$' | wc -l)" -eq 1 ] ||
    fail "the second copy opened an editor window"
press_return "$message"
wait_ended "$second" || fail "the second copy did not end"
status=0
wait "$second" || status=$?
[ "$status" -eq 0 ] || fail "the second copy ended with $status"
second=
{ kill -0 "$first" && viewable "$window"; } || fail "the first copy was disturbed"

# 作業終了, then Yes (the default button) in the question.
xdotool mousemove --window "$window" 352 476 click 1
question=$(wait_window '^終了$' "$first") || fail "no question before quitting"
press_return "$question"
wait_ended "$first" || fail "the editor did not end after Yes"
status=0
wait "$first" || status=$?
[ "$status" -eq 0 ] || fail "the editor ended with $status"
first=
echo "PASS"
