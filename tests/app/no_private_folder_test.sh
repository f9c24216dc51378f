#!/usr/bin/env bash
# The editor, given no private folder it can make (its runtime and cache
# folders are files), ends with status 1 before any window opens, saying in
# its own words which folder it cannot make: once as the folder is refused,
# once as the single-instance guard gives up.
#   no_private_folder_test.sh PROGRAM
set -euo pipefail
program=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
touch "$scratch/run" "$scratch/cache"

status=0
env -u DISPLAY -u WAYLAND_DISPLAY HOME="$scratch" XDG_RUNTIME_DIR="$scratch/run" \
    XDG_CACHE_HOME="$scratch/cache" XDG_CONFIG_HOME="$scratch/config" \
    XDG_STATE_HOME="$scratch/state" QT_QPA_PLATFORM=offscreen \
    timeout 20 "$program" >"$scratch/out" 2>"$scratch/err" || status=$?
fail() {
    echo "FAIL: $*" >&2
    cat "$scratch/err" >&2
    exit 1
}
[ "$status" -eq 1 ] || fail "status $status, not 1"
[ ! -s "$scratch/out" ] || fail "something on stdout"
folder="$scratch/cache/velmo_e"
# Qt's own warning about the runtime folder may come first.
grep -v '^QStandardPaths: ' "$scratch/err" >"$scratch/ours" || true
printf 'velmo_e: ﾌｫﾙﾀﾞ %s を作成できません\nﾌｫﾙﾀﾞ %s を作成できません\n' "$folder" "$folder" \
    >"$scratch/expected"
cmp -s "$scratch/ours" "$scratch/expected" || fail "not the editor's own two lines"
echo "ok"
