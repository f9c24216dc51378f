#!/usr/bin/env bash
# Every window carries the program's icon at each size the icon theme gets:
# the main window, and the message of a second copy, which shows before any
# editor window exists.
#   window_icon_test.sh VELMO_E
set -euo pipefail
exe=$1
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/xvfb/xtools.sh
. "$here/xtools.sh"
in_own_server -- "$@"

first=
second=
make_scratch first second

expected="16x16 22x22 24x24 32x32 48x48 64x64 128x128 256x256"
# The sizes a window's _NET_WM_ICON lists, smallest first (all of it read:
# xprop stops at a few kilobytes unless told).
icon_sizes() {
    xprop -len 1000000 -id "$1" _NET_WM_ICON 2>/dev/null | sed -n 's/.*Icon (\([0-9]*\) x \([0-9]*\)).*/\1x\2/p' |
        sort -t x -k 1,1n | tr '\n' ' ' | sed 's/ $//'
}
# The window's icon once it is set: a window gets it just after it is mapped.
wait_icon() {
    local sizes=
    for _ in $(seq 100); do
        sizes=$(icon_sizes "$1")
        [ "$sizes" = "$expected" ] && break
        sleep 0.1
    done
    echo "$sizes"
}

"$exe" &
first=$!
window=$(wait_window '^Velmora$' "$first") || fail "the editor's window did not appear"
sizes=$(wait_icon "$window")
[ "$sizes" = "$expected" ] || fail "the main window's icon has the sizes '$sizes'"

"$exe" &
second=$!
message=$(wait_window '^Velmo_e$' "$second") || fail "the second copy showed no message"
sizes=$(wait_icon "$message")
[ "$sizes" = "$expected" ] || fail "the second copy's message has an icon of the sizes '$sizes'"
press_return "$message"
wait_ended "$second" || fail "the second copy did not end"
second=
echo "PASS"
