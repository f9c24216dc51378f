#!/usr/bin/env bash
# Runs the placement tests that need Wayland in a headless compositor (weston)
# with no X server. The tests clear XDG_RUNTIME_DIR, so the socket is named
# by its whole path; since a socket's path holds 107 bytes and the scratch
# folder may lie deeper, that path passes through descriptor 7.
#   wayland_placement_test.sh PLACEMENT_TEST WESTON
set -euo pipefail
program=$1
weston=$2
if [ ! -x "$weston" ]; then
    echo "SKIP: weston is not installed"
    exit 77
fi
scratch=$(mktemp -d)
compositor=
clean_up() {
    if [ -n "$compositor" ]; then
        kill "$compositor" 2>/dev/null || true
        wait "$compositor" 2>/dev/null || true
    fi
    rm -rf "$scratch"
}
trap clean_up EXIT
mkdir -m 0700 "$scratch/run"
exec 7<"$scratch/run"
env -u DISPLAY XDG_RUNTIME_DIR=/proc/self/fd/7 "$weston" --backend=headless-backend.so \
    --socket=wayland-velmo --idle-time=0 >"$scratch/weston.log" 2>&1 &
compositor=$!
for _ in $(seq 100); do
    [ -S "$scratch/run/wayland-velmo" ] && break
    sleep 0.05
done
if [ ! -S "$scratch/run/wayland-velmo" ]; then
    echo "FAIL: weston did not start: $(cat "$scratch/weston.log")" >&2
    exit 1
fi
# Qt's Wayland plugin leaves its display's allocations to the end of the
# process; the same tests' own leaks are checked in their offscreen runs.
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0
env -u DISPLAY XDG_RUNTIME_DIR="$scratch/run" WAYLAND_DISPLAY=/proc/self/fd/7/wayland-velmo \
    QT_QPA_PLATFORM=wayland "$program" --gtest_filter='*OnWayland*' 2>&1 |
    tee "$scratch/out"
# A skip, or no test at all, would mean nothing was checked on Wayland.
grep -q '^\[  PASSED  \] 1 test' "$scratch/out" && ! grep -q '\[  SKIPPED \]' "$scratch/out"
