#!/usr/bin/env bash
# Runs clang-tidy (checks in .clang-tidy) over the project's own sources as a
# configured and built tree compiled them; generated files are left out.
#   scripts/clang-tidy.sh [BUILD_DIR]   (default build/ci)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/ci}
[ -f "$build/compile_commands.json" ] || { echo "no $build/compile_commands.json: configure first" >&2; exit 1; }
python3 - "$build/compile_commands.json" "$PWD" "$(realpath "$build")" <<'PY' | sort -u >"$build/clang-tidy-files.txt"
import json, os, sys
compile_commands, source, build = sys.argv[1:]
for entry in json.load(open(compile_commands)):
    path = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
    generated = path.startswith((build + "/", source + "/build/"))
    if path.startswith(source + "/") and not generated:
        print(path)
PY
jobs=$(( $(nproc) / 2 > 0 ? $(nproc) / 2 : 1 ))
echo "clang-tidy: $(wc -l <"$build/clang-tidy-files.txt") files"
# clang-tidy counts the warnings it suppressed in other people's headers on
# stderr; only its findings matter.
xargs -P "$jobs" -n 4 clang-tidy -p "$build" --quiet <"$build/clang-tidy-files.txt" \
    2> >(grep -v -E '^[0-9]+ warnings? generated\.$' >&2)
