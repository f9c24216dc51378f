#!/usr/bin/env bash
# Runs clang-tidy (checks in .clang-tidy) over the project's own sources as a
# configured and built tree compiled them; generated files are left out. A
# file is checked again only when it, a file it includes, its compile command,
# .clang-tidy or clang-tidy changed since it last passed (the cache is in the
# build folder; scripts/clang-tidy-cached.py says how).
#   scripts/clang-tidy.sh [BUILD_DIR]   (default build/ci)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/ci}
[ -f "$build/compile_commands.json" ] || { echo "no $build/compile_commands.json: configure first" >&2; exit 1; }
exec python3 scripts/clang-tidy-cached.py "$PWD" "$build"
