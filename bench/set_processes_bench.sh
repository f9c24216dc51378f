#!/bin/sh
# What the look for the running game adds to a whole velmo_e-stats set: the
# set with no more processes than the desktop's, then with 2,000 more of the
# user's own (sleepers: no Wine programs, no save's), in paired rounds so that
# a busy machine weighs on both alike. The budget: within 1.2x.
# Usage: bench/set_processes_bench.sh [PROGRAM] [ROUNDS] [SLEEPERS]
#   (default build/default/cli/velmo_e-stats, 5 rounds, 2000 sleepers)
set -eu
program=$(realpath "${1:-build/default/cli/velmo_e-stats}")
rounds=${2:-5}
count=${3:-2000}
[ -x "$program" ] || { echo "no program at $program; build it first" >&2; exit 1; }
command -v hyperfine >/dev/null || { echo "needs hyperfine" >&2; exit 1; }

work=$(mktemp -d)
sleepers=""
stop_sleepers() {
    # Only the sleepers started here, by their ids.
    # shellcheck disable=SC2086 # a list of ids, split on purpose
    [ -z "$sleepers" ] || kill $sleepers 2>/dev/null || true
    for pid in $sleepers; do wait "$pid" 2>/dev/null || true; done
    sleepers=""
}
trap 'stop_sleepers; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM
# The history and the lock of the scratch save stay in the scratch folder.
export XDG_STATE_HOME="$work/state"
mkdir -m 700 "$work/run"
export XDG_RUNTIME_DIR="$work/run"
save=$work/SLOT1.asd
head -c 1218 /dev/urandom >"$save"

# One median of `runs` sets, in milliseconds.
median_ms() {
    hyperfine -N --warmup 10 --runs 200 --export-json "$work/$1.json" \
        "$program set $save ayrith.stamina=500 torvane.fatigue=0" >/dev/null 2>&1
    python3 -c 'import json, sys; print("%.3f" % (json.load(open(sys.argv[1]))["results"][0]["median"] * 1e3))' \
        "$work/$1.json"
}

printf '%-6s %10s %10s %7s\n' round "none ms" "+$count ms" ratio
round=1
: >"$work/ratios"
while [ "$round" -le "$rounds" ]; do
    none=$(median_ms none)
    i=0
    while [ "$i" -lt "$count" ]; do
        sleep 600 &
        sleepers="$sleepers $!"
        i=$((i + 1))
    done
    more=$(median_ms more)
    stop_sleepers
    ratio=$(awk -v a="$none" -v b="$more" 'BEGIN { printf "%.2f", b / a }')
    echo "$none $more $ratio" >>"$work/ratios"
    printf '%-6s %10s %10s %7s\n' "$round" "$none" "$more" "$ratio"
    round=$((round + 1))
done
# Exits non-zero when the median ratio misses the budget.
sort -n -k3 "$work/ratios" | awk '{ r[NR] = $3 }
    END { m = r[int((NR + 1) / 2)]; printf "median ratio %s (budget 1.20)\n", m; exit m > 1.2 }'
