#!/usr/bin/env bash
# In a Wayland session that also offers an X server (XWayland), the editor
# opens its window through X11, where windows can be placed: with a Wayland
# display listening, XDG_SESSION_TYPE=wayland and no platform chosen, its
# window appears on the X server, and Qt is never asked for Wayland (its
# Wayland plugin, being installed, would open the window there; the display
# here is a stand-in that answers nothing, which would show on stderr).
#   x11_preferred_test.sh VELMO_E CLOSE_REQUEST
set -euo pipefail
exe=$1
close_request=$2
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/xvfb/xtools.sh
. "$here/xtools.sh"
in_own_server -- "$@"

pid=
listener=
make_scratch pid listener
unset QT_QPA_PLATFORM

# A socket where a compositor's would be; it accepts and says nothing. Its
# path may pass the 107 bytes a socket's may have: it is reached through
# descriptor 7.
exec 7<"$XDG_RUNTIME_DIR"
python3 -c '
import socket, sys, time
s = socket.socket(socket.AF_UNIX)
s.bind(sys.argv[1])
s.listen(8)
time.sleep(300)' /proc/self/fd/7/wayland-velmo &
# shellcheck disable=SC2034 # make_scratch ends it
listener=$!
for _ in $(seq 50); do [ -S "$XDG_RUNTIME_DIR/wayland-velmo" ] && break; sleep 0.1; done

WAYLAND_DISPLAY=/proc/self/fd/7/wayland-velmo XDG_SESSION_TYPE=wayland "$exe" 2>"$scratch/err" &
pid=$!
window=$(wait_window '^Velmora$' "$pid") || fail "no window appeared on the X server"
"$close_request" "$window"
wait_ended "$pid" || fail "the editor did not end when its window was closed"
status=0
wait "$pid" || status=$?
[ "$status" -eq 0 ] || fail "the editor ended with $status: $(cat "$scratch/err")"
pid=
! grep -i wayland "$scratch/err" || fail "Qt was asked for Wayland"
echo "PASS"
