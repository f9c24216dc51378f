#!/usr/bin/env bash
# Measures the editor's CPU use while it sits idle: first with only the hidden
# About instance animating, then with the About dialog open as well.
# Runs the editor under its own Xvfb with a throw-away home, so neither the
# user's display nor the user's stored window placement is touched.
#
#   bench/idle_cpu.sh [path/to/velmo_e] [seconds]
#
# Prints the share of one core for each phase; exits non-zero when a phase is
# over its budget: idle 0.1 % (the hidden instance's timer ticks, but it draws
# nothing), About open 1.5 % (its frames are drawn, ten a second).
set -euo pipefail

exe=${1:-build/ci/app/velmo_e}
seconds=${2:-30}
[ -x "$exe" ] || { echo "no editor at $exe (build it first)" >&2; exit 2; }

work=$(mktemp -d)
xvfb_pid=
editor_pid=
cleanup() {
    [ -n "$editor_pid" ] && kill "$editor_pid" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display and tells us its number.
exec 3<> "$work/displayfd"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 50); do
    display=$(head -n1 "$work/displayfd" 2>/dev/null || true)
    [ -n "$display" ] && break
    sleep 0.1
done
[ -n "$display" ] || { echo "Xvfb did not start" >&2; exit 2; }
export DISPLAY=":$display"

mkdir -p "$work/home" "$work/runtime"
chmod 700 "$work/runtime"
HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_RUNTIME_DIR="$work/runtime" \
    QT_QPA_PLATFORM=xcb "$exe" &
editor_pid=$!

main_window=$(xdotool search --sync --onlyvisible --name '^Velmora$' | head -n1)
sleep 2 # let start-up settle before measuring

# CPU time (user + system) of the editor in clock ticks.
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$editor_pid/stat"; }
hz=$(getconf CLK_TCK)

measure() {
    local before after
    before=$(cpu_ticks)
    sleep "$seconds"
    after=$(cpu_ticks)
    awk -v t=$((after - before)) -v hz="$hz" -v s="$seconds" 'BEGIN { printf "%.2f", 100 * t / hz / s }'
}

idle=$(measure)
echo "idle, hidden About instance animating: ${idle} % of one core over ${seconds} s"

# Button4 (the About button) lies at 152, 464 with a size of 129 x 25 in the
# main window's client area.
xdotool mousemove --window "$main_window" $((152 + 64)) $((464 + 12)) click 1
xdotool search --sync --onlyvisible --name '^About\.\.\.$' >/dev/null
sleep 1
open=$(measure)
echo "About dialog open: ${open} % of one core over ${seconds} s"

awk -v a="$idle" -v b="$open" 'BEGIN { exit !(a <= 0.1 && b <= 1.5) }' || {
    echo "over budget (idle 0.1 %, About open 1.5 %)" >&2
    exit 1
}
