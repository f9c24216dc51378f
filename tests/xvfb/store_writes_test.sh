#!/usr/bin/env bash
# Each close of a window writes the placement store once: one rename onto
# registry.json and one fsync of the new file, seen by strace while the About
# dialog and then the main window are closed.
#   store_writes_test.sh VELMO_E CLOSE_REQUEST
set -euo pipefail
exe=$1
close_request=$2
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/xvfb/xtools.sh
. "$here/xtools.sh"
in_own_server -- "$@"
if ! strace -o /dev/null true 2>/dev/null; then
    echo "SKIP: strace cannot trace here (not installed, or ptrace is forbidden)"
    exit 77
fi

pid=
editor=
make_scratch editor pid
# Stopped only at the calls traced, so the editor starts nearly as fast as
# untraced. LeakSanitizer cannot work under a tracer.
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0
trace=$scratch/trace
strace -f -y -qq --seccomp-bpf -e trace=rename,renameat,renameat2,fsync,fdatasync \
    -o "$trace" "$exe" &
pid=$!
# The editor is strace's child that runs velmo_e: strace first forks a
# short-lived child of its own to try the seccomp filter.
editor=
for _ in $(seq 600); do
    for child in $(cat "/proc/$pid/task/$pid/children" 2>/dev/null); do
        [ "$(cat "/proc/$child/comm" 2>/dev/null)" = velmo_e ] && editor=$child
    done
    [ -n "$editor" ] && break
    sleep 0.05
done
[ -n "$editor" ] || fail "strace did not start the editor"
window=$(wait_window '^Velmora$' "$editor") || fail "the main window did not appear"
xdotool mousemove --window "$window" 216 476 click 1
dialog=$(wait_window '^About\.\.\.$' "$editor") || fail "the About dialog did not appear"
xdotool mousemove --window "$dialog" 170 280 click 1 # OK
for _ in $(seq 100); do
    xwininfo -id "$dialog" >/dev/null 2>&1 || break
    sleep 0.05
done
"$close_request" "$window"
wait_ended "$pid" || fail "the editor did not end when its window was closed"
wait "$pid" || fail "the editor ended with $?"
pid=
editor=

store=$XDG_CONFIG_HOME/velmo_e/registry.json
[ -f "$store" ] || fail "nothing was stored"
# A rename names the store by its path, or by its folder's descriptor and its name.
renames=$(grep -cE "rename.*(\"$store\"|<$XDG_CONFIG_HOME/velmo_e>, \"registry\.json\")" "$trace" || true)
# The new file's descriptor, by the name strace gives it: the hidden temporary
# or an unnamed file in the store's folder; the folder's own sync is not counted.
syncs=$(grep -E "^[0-9]+ +f(data)?sync\\([0-9]+<$XDG_CONFIG_HOME/velmo_e/[^>]+>(\\(deleted\\))?\\)" "$trace" | grep -c . || true)
[ "$renames" -eq 2 ] || fail "two closes renamed onto the store $renames times: $(grep rename "$trace")"
[ "$syncs" -eq 2 ] || fail "two closes synced store files $syncs times: $(grep sync "$trace")"
echo "PASS"
