#!/usr/bin/env bash
# Start-up benchmark: how long the editor takes until its window is mapped, and
# its peak memory, against a minimal Qt Widgets program that shows one empty
# window; both measured in the same X server, turn about, RUNS times each.
#   bench/startup.sh [BUILD_DIR]     (default build/default, built if missing)
# Targets: the editor within 1.3 times the minimal program on both counts.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/default}
runs=${RUNS:-10}

if [ -z "${VELMO_UNDER_XVFB:-}" ]; then
    if [ ! -x "$build/app/velmo_e" ] || [ ! -x "$build/bench/minimal_window" ] ||
        [ ! -x "$build/bench/mapwait" ]; then
        cmake --preset default
        cmake --build --preset default --target velmo_e minimal_window mapwait
        build=build/default
    fi
    VELMO_UNDER_XVFB=1 exec xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" "$0" "$build"
fi

# A home of its own, so that no stored placement or lock of the user's counts.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -m 0700 "$scratch/run"
export HOME=$scratch XDG_RUNTIME_DIR=$scratch/run
export XDG_CONFIG_HOME=$scratch/config XDG_CACHE_HOME=$scratch/cache

measure() { "$build/bench/mapwait" 500 "$1" >>"$2"; }

# One round each first, to warm the file cache and font caches; not counted.
measure "$build/app/velmo_e" /dev/null
measure "$build/bench/minimal_window" /dev/null
for ((i = 0; i < runs; i++)); do
    measure "$build/app/velmo_e" "$scratch/editor"
    measure "$build/bench/minimal_window" "$scratch/minimal"
done

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
for who in editor minimal; do
    read -r "${who}_ms" < <(cut -d' ' -f1 "$scratch/$who" | median)
    read -r "${who}_kb" < <(cut -d' ' -f2 "$scratch/$who" | median)
done
printf '%-16s %12s %14s\n' "" "mapped (ms)" "peak RSS (kB)"
printf '%-16s %12s %14s\n' "velmo_e" "$editor_ms" "$editor_kb"
printf '%-16s %12s %14s\n' "minimal window" "$minimal_ms" "$minimal_kb"
awk -v a="$editor_ms" -v b="$minimal_ms" -v c="$editor_kb" -v d="$minimal_kb" 'BEGIN {
    printf "ratio            %12.2f %14.2f   (target 1.30 or less, median of %d runs)\n", a / b, c / d, '"$runs"' }'
