#!/bin/sh
# Times velmo_e-stats show and set on a 1218-byte save as whole processes,
# beside cat and cp on the same file in the same run: process start is the
# floor, so the ratios say what the program adds to it.
# Usage: bench/cli_bench.sh [PROGRAM]   (default build/default/cli/velmo_e-stats)
set -eu
program=$(realpath "${1:-build/default/cli/velmo_e-stats}")
[ -x "$program" ] || { echo "no program at $program; build it first" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The history and the lock of the scratch save stay in the scratch folder.
export XDG_STATE_HOME="$work/state"
mkdir -m 700 "$work/run"
export XDG_RUNTIME_DIR="$work/run"
save=$work/SLOT1.asd
head -c 1218 /dev/urandom >"$save"

if command -v hyperfine >/dev/null; then
    # -N: no shell in between; hyperfine sends standard output to /dev/null.
    hyperfine -N --warmup 20 --min-runs 300 --export-json "$work/times.json" \
        -n cat "cat $save" \
        -n cp "cp $save $work/copy" \
        -n show "$program show $save" \
        -n "show --json" "$program show $save --json" \
        -n set "$program set $save ayrith.stamina=500 torvane.fatigue=0" >&2
    python3 - "$work/times.json" <<'PY'
import json, sys
runs = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
cat, cp = runs["cat"], runs["cp"]
print(f"{'command':<12} {'mean ms':>8} {'/ cat':>6} {'/ cp':>6} {'median ms':>10} {'/ cat':>6} {'/ cp':>6}")
for name, r in runs.items():
    print(f"{name:<12} {r['mean'] * 1e3:8.3f} {r['mean'] / cat['mean']:6.2f} {r['mean'] / cp['mean']:6.2f}"
          f" {r['median'] * 1e3:10.3f} {r['median'] / cat['median']:6.2f} {r['median'] / cp['median']:6.2f}")
PY
else
    runs=300
    # Mean wall time of one run in microseconds.
    mean_us() {
        start=$(date +%s%N)
        i=0
        while [ $i -lt $runs ]; do
            "$@" >/dev/null 2>&1
            i=$((i + 1))
        done
        echo $((($(date +%s%N) - start) / runs / 1000))
    }
    cat_us=$(mean_us cat "$save")
    cp_us=$(mean_us cp "$save" "$work/copy")
    show_us=$(mean_us "$program" show "$save")
    json_us=$(mean_us "$program" show "$save" --json)
    set_us=$(mean_us "$program" set "$save" ayrith.stamina=500 torvane.fatigue=0)
    printf '%-12s %8s %7s %7s\n' command 'mean us' '/ cat' '/ cp'
    for row in "cat $cat_us" "cp $cp_us" "show $show_us" "show--json $json_us" "set $set_us"; do
        set -- $row
        awk -v n="$1" -v t="$2" -v c="$cat_us" -v p="$cp_us" \
            'BEGIN { printf "%-12s %8d %7.2f %7.2f\n", n, t, t / c, t / p }'
    done
fi
