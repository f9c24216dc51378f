#!/usr/bin/env bash
# Start-up benchmark: how long the editor takes until its window is mapped, and
# its peak memory 0.5 s and 1.5 s after that, against a minimal Qt Widgets
# program that shows one empty window, and against the same window with one
# line of text (what the font set-up alone costs); all measured in the same X
# server and session bus, turn about, RUNS times each.
#   bench/startup.sh [BUILD_DIR]     (default build/default, built if missing)
#   WM=openbox|fluxbox|kwin|icewm    under that window manager (default none)
# The window with one line of text is the floor for any window that shows
# Japanese text. Targets: the editor within 1.05 times its time and 1.10 times
# its peak memory at both moments; the script exits non-zero when it is over.
# Each time is given with its quartiles, and the editor's time over the text
# window's also round by round, which shows how far the machine's load spread
# the runs.
# Then, where valgrind is installed, the instructions each program runs until
# it asks for its window to be mapped, counted by callgrind (the median of
# COUNTS runs, 3 unless set; 0 leaves it out), which repeat to a few in ten
# thousand where times vary by percents. Target: 1.02 times the window with
# text.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/default}
runs=${RUNS:-20}
counts=${COUNTS:-3}

if [ -z "${VELMO_UNDER_XVFB:-}" ]; then
    if [ ! -x "$build/app/velmo_e" ] || [ ! -x "$build/bench/minimal_window" ] ||
        [ ! -x "$build/bench/mapwait" ]; then
        cmake --preset default
        cmake --build --preset default --target velmo_e minimal_window mapwait
        build=build/default
    fi
    # A session bus of its own, as every desktop session has: without one, each
    # program's accessibility set-up tries to autolaunch a bus (dbus-launch,
    # searched along PATH) and waits for it, which only some programs do
    # before their window is mapped.
    VELMO_UNDER_XVFB=1 exec xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" \
        dbus-run-session -- "$0" "$build"
fi

# A home of its own, so that no stored placement or lock of the user's counts.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -m 0700 "$scratch/run"
export HOME=$scratch XDG_RUNTIME_DIR=$scratch/run
export XDG_CONFIG_HOME=$scratch/config XDG_CACHE_HOME=$scratch/cache

if [ -n "${WM:-}" ]; then
    # shellcheck source=tests/xvfb/wmtools.sh
    . tests/xvfb/wmtools.sh
    declare -A wm_programs=([openbox]=openbox [fluxbox]=fluxbox [kwin]=kwin_x11 [icewm]=icewm)
    start_wm "$WM" "$(command -v "${wm_programs[$WM]}")" "$scratch" || {
        echo "$WM did not start" >&2
        exit 1
    }
    trap 'kill "$wm_pid"; wait "$wm_pid" 2>/dev/null; rm -rf "$scratch"' EXIT
fi

# measure RESULTS PROGRAM [ARGS...]
measure() {
    local results=$1
    shift
    "$build/bench/mapwait" 500,1500 "$@" >>"$results"
}
round() {
    measure "$1/editor" "$build/app/velmo_e"
    measure "$1/minimal" "$build/bench/minimal_window"
    measure "$1/text" "$build/bench/minimal_window" text
}

# One round first, to warm the file cache and font caches and to start the
# accessibility bus; not counted.
mkdir "$scratch/warm"
round "$scratch/warm"
for ((i = 0; i < runs; i++)); do
    round "$scratch"
done

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# The first and third quartiles, as "Q1-Q3": how far the runs spread.
quartiles() { sort -n | awk '{ v[NR] = $1 } END { printf "%s-%s", v[int((NR + 3) / 4)], v[int((3 * NR + 3) / 4)] }'; }
# Each round's editor time over the text window's of the same round: the
# machine's load moves both alike, so this spreads less than either.
paired() { paste -d' ' <(cut -d' ' -f1 "$scratch/editor") <(cut -d' ' -f1 "$scratch/text") |
    awk '{ printf "%.4f\n", $1 / $2 }'; }
declare -A ms kb kb_later
for who in editor minimal text; do
    ms[$who]=$(cut -d' ' -f1 "$scratch/$who" | median)
    kb[$who]=$(cut -d' ' -f2 "$scratch/$who" | median)
    kb_later[$who]=$(cut -d' ' -f3 "$scratch/$who" | median)
done
printf '%-28s %12s %14s %14s\n' "median of $runs runs${WM:+ ($WM)}" "mapped (ms)" "peak RSS (kB)" "after 1.5 s"
printf '%-28s %12s %14s %14s   (mapped: quartiles %s)\n' \
    "velmo_e" "${ms[editor]}" "${kb[editor]}" "${kb_later[editor]}" \
    "$(cut -d' ' -f1 "$scratch/editor" | quartiles)" \
    "empty window" "${ms[minimal]}" "${kb[minimal]}" "${kb_later[minimal]}" \
    "$(cut -d' ' -f1 "$scratch/minimal" | quartiles)" \
    "window with one line of text" "${ms[text]}" "${kb[text]}" "${kb_later[text]}" \
    "$(cut -d' ' -f1 "$scratch/text" | quartiles)"
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
printf '%-28s %12s %14s %14s\n' "velmo_e / empty window" \
    "$(ratio "${ms[editor]}" "${ms[minimal]}")" "$(ratio "${kb[editor]}" "${kb[minimal]}")" \
    "$(ratio "${kb_later[editor]}" "${kb_later[minimal]}")"
time_ratio=$(ratio "${ms[editor]}" "${ms[text]}")
memory_ratio=$(ratio "${kb[editor]}" "${kb[text]}")
later_ratio=$(ratio "${kb_later[editor]}" "${kb_later[text]}")
printf '%-28s %12s %14s %14s   (targets 1.05, 1.10, 1.10)\n' "velmo_e / window with text" \
    "$time_ratio" "$memory_ratio" "$later_ratio"
printf '%-28s %12s   (quartiles %s)\n' "  the same, round by round" "$(paired | median)" \
    "$(paired | quartiles)"
over=0
awk -v t="$time_ratio" -v m="$memory_ratio" -v l="$later_ratio" \
    'BEGIN { exit !(t <= 1.05 && m <= 1.10 && l <= 1.10) }' || over=1

# instructions PROGRAM [ARGS...]: until the program's first MapWindow request,
# the loader's work from the first instruction included.
instructions() {
    local out=$scratch/callgrind
    rm -rf "$out"
    mkdir "$out"
    valgrind --tool=callgrind --dump-before=xcb_map_window --callgrind-out-file="$out/count" \
        "$@" >/dev/null 2>&1 &
    local pid=$!
    for _ in $(seq 600); do
        [ -s "$out/count.1" ] && grep -q '^totals:' "$out/count.1" && break
        sleep 0.1
    done
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    awk '/^totals:/ { print $2 }' "$out/count.1"
}
if [ "$counts" -gt 0 ] && command -v valgrind >/dev/null; then
    for ((i = 0; i < counts; i++)); do
        instructions "$build/app/velmo_e" >>"$scratch/editor.ir"
        instructions "$build/bench/minimal_window" text >>"$scratch/text.ir"
    done
    editor_ir=$(median <"$scratch/editor.ir")
    text_ir=$(median <"$scratch/text.ir")
    instruction_ratio=$(awk -v a="$editor_ir" -v b="$text_ir" 'BEGIN { printf "%.3f", a / b }')
    printf '%-28s %14s\n' "instructions to map ($counts)" "" \
        "velmo_e" "$editor_ir" "window with one line of text" "$text_ir"
    printf '%-28s %14s   (target 1.02)\n' "velmo_e / window with text" "$instruction_ratio"
    awk -v r="$instruction_ratio" 'BEGIN { exit !(r <= 1.02) }' || over=1
fi
if [ "$over" -ne 0 ]; then
    echo "over target" >&2
    exit 1
fi
