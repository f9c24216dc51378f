#!/usr/bin/env bash
# The window's write beside velmo_e-stats, in a real X server: while the
# window's result message is open a set of the same save finishes at once (the
# lock is not held while a person is told something); a save that set changed
# after the load is overwritten only after Yes to the window's question.
#   write_test.sh VELMO_E VELMO_E_STATS
set -euo pipefail
exe=$(realpath "$1")
stats=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/xvfb/xtools.sh
. "$here/xtools.sh"
in_own_server -- "$@"

editor=
make_scratch editor
export XDG_STATE_HOME=$scratch/state

fatigue() {
    "$stats" show "$save" --json |
        python3 -c 'import json, sys; print(json.load(sys.stdin)["characters"][1]["stats"][3]["value"])'
}

# A save with a second name: written in place, the road that once kept the
# lock through the message.
save=$scratch/SLOT1.asd
python3 -c 'import sys; sys.stdout.buffer.write(bytes((i * 7) % 251 for i in range(1400)))' >"$save"
ln "$save" "$scratch/other-name.asd"
loaded=$(fatigue)

"$exe" "$save" &
editor=$!
window=$(wait_window '^Velmora$' "$editor") || fail "the editor's window did not appear"
sleep 0.5

# ファイル書き込み, and the message left open while set writes the same save.
xdotool mousemove --window "$window" 352 436 click 1
message=$(wait_window '^Velmo_e$' "$editor") || fail "no message after the write"
start=$(date +%s%N)
"$stats" set "$save" torvane.fatigue=77 --wait 2 >/dev/null 2>"$scratch/set.txt" ||
    fail "set did not finish while the message was open: $(cat "$scratch/set.txt")"
took=$(( ($(date +%s%N) - start) / 1000000 ))
[ "$took" -lt 2000 ] || fail "set took $took ms while the message was open"
press_return "$message"
sleep 0.3

# The save changed after the load: the window asks, No (the default) keeps
# set's value.
xdotool mousemove --window "$window" 352 436 click 1
question=$(wait_window '^Velmo_e$' "$editor") || fail "no question before overwriting a changed save"
press_return "$question"
sleep 0.5
[ "$(fatigue)" = 77 ] || fail "No still overwrote the save (fatigue $(fatigue))"
if xdotool search --onlyvisible --name '^Velmo_e$' >/dev/null 2>&1; then
    fail "No was followed by a message"
fi

# Yes writes the window's values, as it always did.
xdotool mousemove --window "$window" 352 436 click 1
question=$(wait_window '^Velmo_e$' "$editor") || fail "no question the second time"
xdotool windowfocus --sync "$question"
xdotool key shift+Tab space
done_message=$(wait_window '^Velmo_e$' "$editor") || fail "no message after Yes"
sleep 0.3
[ "$(fatigue)" = "$loaded" ] || fail "Yes did not write the window's values (fatigue $(fatigue))"
press_return "$done_message"
[ "$(stat -c %h "$save")" = 2 ] || fail "the save lost its second name"
echo "set took $took ms while the window's message was open"
