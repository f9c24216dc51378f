#!/usr/bin/env bash
# Installs what is missing, then builds and runs the whole test suite twice:
# once with warnings as errors (then clang-tidy), once under AddressSanitizer
# and UBSan. Right after the first configure it checks that
# debian-packages.txt holds every package the configure step found.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
export QT_QPA_PLATFORM=offscreen
for preset in ci asan; do
    echo "== $preset =="
    cmake --preset "$preset"
    if [ "$preset" = ci ]; then scripts/check-deps.py build/ci; fi
    cmake --build --preset "$preset"
    if [ "$preset" = ci ]; then scripts/clang-tidy.sh build/ci; fi
    # As many tests at once as this process may use cores: more only make
    # each X server test wait longer for its window.
    ctest --preset "$preset" -j "$(nproc)"
done
