#!/usr/bin/env bash
# Installs what is missing of the build packages, builds the editor (and
# nothing else: the "run" preset has no tests) and starts it.
#   scripts/run.sh [FILE]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh scripts/debian-packages-build.txt
# Once configured, the build itself configures again when a CMake file changes.
[ -f build/run/CMakeCache.txt ] || cmake --preset run
cmake --build --preset run --target velmo_e
exec build/run/app/velmo_e "$@"
