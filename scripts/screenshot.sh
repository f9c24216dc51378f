#!/usr/bin/env bash
# Writes docs/screenshot.png: the editor's window in an X server of its own
# (Xvfb), with a save file loaded so that the stats show. The save file is
# made here, by the velmo_e-stats built beside VELMO_E, and shown where a
# player keeps one, in a home folder: the editor runs in a mount namespace of
# its own with an empty /home, so nothing of this machine's /home is touched
# or shown.
#   scripts/screenshot.sh [VELMO_E]   (default: build the default preset)
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${VELMO_UNDER_XVFB:-}" ]; then
    exe=${1:-}
    if [ -z "$exe" ]; then
        cmake --preset default
        cmake --build --preset default --target velmo_e velmo_e-stats
        exe=build/default/app/velmo_e
    fi
    VELMO_UNDER_XVFB=1 exec xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" \
        "$0" "$(realpath "$exe")"
fi
exe=$1
# shellcheck source=tests/xvfb/xtools.sh
. tests/xvfb/xtools.sh

editor=
scratch=$(mktemp -d -t velmora.XXXXXX)
trap 'kill $editor 2>/dev/null || true; rm -rf "$scratch"' EXIT
out=$PWD/docs/screenshot.png
isolate_home "$scratch"

# A save file with the stats at their places, both copies alike, written by
# the command line tool built beside the editor.
made=$scratch/SAVE01.ASD
player_home=/home/player
save=$player_home/Games/Velmora/SAVE01.ASD
head -c 2048 /dev/zero >"$made"
"$(dirname "$exe")/../cli/velmo_e-stats" set "$made" >/dev/null 2>&1 \
    ayrith.stamina=320 ayrith.strength=85 ayrith.agility=72 ayrith.concentration=64 \
    ayrith.spirit=58 ayrith.fatigue=12 torvane.stamina=410 torvane.strength=96 \
    torvane.agility=55 torvane.fatigue=30
rm -f "$scratch/SAVE01.BAK"

# unshare and sh exec in turn, so $! is the editor's own process.
# shellcheck disable=SC2016 # the inner shell expands its own arguments
unshare --mount --map-root-user sh -c '
    mount -t tmpfs -o mode=755 tmpfs /home &&
    mkdir -p "$(dirname "$2")" && cp "$1" "$2" &&
    HOME=$3 exec "$4"' sh "$made" "$save" "$player_home" "$exe" &
editor=$!
window=$(wait_window '^Velmora$' "$editor") || { echo "no editor window" >&2; exit 1; }

# ファイル読み込み, then the file name typed into the open-file dialog.
xdotool mousemove --window "$window" 80 436 click 1
dialog=
for _ in $(seq 100); do
    dialog=$(xdotool search --onlyvisible --pid "$editor" 2>/dev/null | grep -vx "$window" | head -1) && break
    sleep 0.1
done
[ -n "$dialog" ] || { echo "no open-file dialog" >&2; exit 1; }
xdotool windowfocus --sync "$dialog"
xdotool type --delay 20 "$save"
xdotool key Return
for _ in $(seq 100); do
    xdotool search --onlyvisible --pid "$editor" | grep -vqx "$window" || break
    sleep 0.1
done
sleep 0.5

mkdir -p docs
import -window "$window" "$out"
echo "wrote $out"
