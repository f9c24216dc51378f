#!/usr/bin/env bash
# With a Wayland compositor and no X server (a headless weston), the editor
# opens its window on Wayland, titled and with the desktop entry's id as its
# app id, so that docks match it to its menu entry. Where Qt's platform
# plugins cannot be had (hidden here in a mount namespace of the test's own),
# it says so in one line and ends with status 1, not with Qt's abort.
#   wayland_test.sh CASE PROGRAM WESTON QT_PLUGIN_DIR
set -euo pipefail
case_name=$1
program=$2
weston=$3
plugins=$4
scratch=$(mktemp -d)
compositor=
editor=
clean_up() {
    [ -z "$editor" ] || kill "$editor" 2>/dev/null || true
    [ -z "$compositor" ] || kill "$compositor" 2>/dev/null || true
    rm -rf "$scratch"
}
trap clean_up EXIT
skip() {
    echo "SKIP: $*"
    exit 77
}
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

[ -x "$weston" ] || skip "weston is not installed"
mkdir -m 0700 "$scratch/run"
# A socket's path holds 107 bytes and the scratch folder may lie deeper: the
# compositor and its clients reach the folder through descriptor 7.
exec 7<"$scratch/run"
env -u DISPLAY XDG_RUNTIME_DIR=/proc/self/fd/7 "$weston" --backend=headless-backend.so \
    --socket=wayland-velmo --idle-time=0 >"$scratch/weston.log" 2>&1 &
compositor=$!
for _ in $(seq 100); do [ -S "$scratch/run/wayland-velmo" ] && break; sleep 0.1; done
[ -S "$scratch/run/wayland-velmo" ] || fail "weston did not start: $(cat "$scratch/weston.log")"

session=(env -u DISPLAY -u QT_QPA_PLATFORM HOME="$scratch" XDG_RUNTIME_DIR="$scratch/run"
    XDG_CONFIG_HOME="$scratch/config" WAYLAND_DISPLAY=/proc/self/fd/7/wayland-velmo)

case $case_name in
opens)
    # The protocol log shows what the editor asks of the compositor.
    "${session[@]}" WAYLAND_DEBUG=1 "$program" 2>"$scratch/err" &
    editor=$!
    for _ in $(seq 100); do
        grep -q 'wl_surface@[0-9]*\.attach(wl_buffer' "$scratch/err" && break
        kill -0 "$editor" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$editor" 2>/dev/null || fail "the editor ended: $(grep -v '^\[' "$scratch/err")"
    grep -q 'xdg_toplevel@[0-9]*\.set_title("Velmora")' "$scratch/err" ||
        fail "no window titled Velmora: $(grep -v '^\[' "$scratch/err")"
    grep -q 'xdg_toplevel@[0-9]*\.set_app_id("io\.github\.velmoe\.VelmoE")' "$scratch/err" ||
        fail "the window's app id is not the desktop entry's: $(grep set_app_id "$scratch/err")"
    grep -q 'wl_surface@[0-9]*\.attach(wl_buffer' "$scratch/err" || fail "nothing was drawn"
    ;;
plugin_missing)
    command -v unshare >/dev/null || skip "unshare(1) is needed to hide the plugins"
    unshare --mount true 2>/dev/null || skip "no mount namespace can be made here"
    mkdir "$scratch/empty"
    status=0
    (
        ulimit -c 0
        exec unshare --mount sh -c 'mount --bind "$1" "$2/platforms" && shift 2 && exec "$@"' \
            sh "$scratch/empty" "$plugins" "${session[@]}" "$program" >"$scratch/out" 2>"$scratch/err"
    ) || status=$?
    [ "$status" -eq 1 ] || fail "ended with status $status, not 1: $(cat "$scratch/err")"
    [ "$(wc -l <"$scratch/err")" -eq 1 ] || fail "said not one line: $(cat "$scratch/err")"
    grep -q '^velmo_e: .*"wayland"' "$scratch/err" ||
        fail "does not name Wayland: $(cat "$scratch/err")"
    ;;
*) fail "unknown case $case_name" ;;
esac
echo "PASS"
