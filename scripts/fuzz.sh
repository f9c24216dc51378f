#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer) and runs path splitting under each
# rule set, then the readers of the game launchers' files, each for a bounded
# time:  scripts/fuzz.sh [SECONDS_PER_TARGET]  (default 60).
# The corpora are kept under build/fuzz/corpus; a failing input is written to
# build/fuzz/ and the script exits non-zero.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
cmake --preset fuzz
cmake --build --preset fuzz -j6 --target pathsplit_fuzz_windows932 pathsplit_fuzz_native \
    launcherfiles_fuzz
# Inputs a little past each rule set's path cut.
declare -A max_len=([windows932]=600 [native]=4500)
for rules in windows932 native; do
    corpus=build/fuzz/corpus/$rules
    mkdir -p "$corpus"
    echo "== $rules: $seconds s =="
    "build/fuzz/fuzz/pathsplit_fuzz_$rules" -max_total_time="$seconds" -max_len="${max_len[$rules]}" \
        -dict=fuzz/pathsplit.dict -artifact_prefix="build/fuzz/$rules-" -print_final_stats=1 "$corpus"
done
corpus=build/fuzz/corpus/launcherfiles
mkdir -p "$corpus"
echo "== launcher files: $seconds s =="
build/fuzz/fuzz/launcherfiles_fuzz -max_total_time="$seconds" -max_len=4096 \
    -artifact_prefix="build/fuzz/launcherfiles-" -print_final_stats=1 "$corpus"
