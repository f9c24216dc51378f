#!/usr/bin/env bash
# Installs what is missing, builds the editor (and nothing else) and starts it.
#   scripts/run.sh [FILE]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
# Once configured, the build itself configures again when a CMake file changes.
[ -f build/default/CMakeCache.txt ] || cmake --preset default
cmake --build --preset default --target velmo_e
exec build/default/app/velmo_e "$@"
