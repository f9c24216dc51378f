#!/usr/bin/env bash
# Writes docs/screenshot.png: the editor's window in an X server of its own
# (Xvfb), with a save file loaded so that the stats show. The save file is
# made here and shown where a player keeps one, in a home folder: the editor
# runs in a mount namespace of its own with an empty /home, so nothing of this
# machine's /home is touched or shown.
#   scripts/screenshot.sh [VELMO_E]   (default: build the default preset)
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${VELMO_UNDER_XVFB:-}" ]; then
    exe=${1:-}
    if [ -z "$exe" ]; then
        cmake --preset default
        cmake --build --preset default --target velmo_e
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

# A save file with the stats at their places, both copies alike.
made=$scratch/SAVE01.ASD
player_home=/home/player
save=$player_home/Games/Velmora/SAVE01.ASD
python3 - "$made" <<'PY'
import struct, sys
image = bytearray(2048)
stats = {  # position of the first copy: (value, distance to the second copy)
    1138: (320, 26), 1146: (85, 26), 1148: (72, 26), 1150: (64, 26), 1152: (58, 26), 1154: (12, 26),
    1188: (410, 16), 1196: (96, 16), 1198: (55, 16), 1200: (30, 16),
}
for pos, (value, second) in stats.items():
    struct.pack_into("<H", image, pos, value)
    struct.pack_into("<H", image, pos + second, value)
open(sys.argv[1], "wb").write(image)
PY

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
