#!/usr/bin/env bash
# Opening saves from outside the window, in a real X server: --help opens no
# window; a file named at start is loaded (a failed load shows its message);
# a later start with a file hands it to the running window, which loads it
# once the message is closed, and a write then goes to that file; a name that
# is no UTF-8 loads from the command line.
#   handover_test.sh VELMO_E
set -euo pipefail
exe=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/xvfb/xtools.sh
. "$here/xtools.sh"
in_own_server -- "$@"

first=
second=
make_scratch first second

editor_windows() { xdotool search --onlyvisible --name '^Velmora$' 2>/dev/null | wc -l; }

# Ink in Ayrith's frame (boxes and labels) and in the status panel (the name).
frame_ink() {
    import -window "$1" "$scratch/shot.png"
    ink_pixels "$scratch/shot.png" 153x361+40+32
}
panel_ink() {
    import -window "$1" "$scratch/shot.png"
    ink_pixels "$scratch/shot.png" 300x15+4+500
}

mkdir "$scratch/a" "$scratch/b"
head -c 1400 /dev/zero >"$scratch/b/SLOT2.asd"

# --help answers on standard output and opens nothing.
status=0
"$exe" --help >"$scratch/help.txt" 2>/dev/null || status=$?
[ "$status" -eq 0 ] || fail "--help ended with $status"
grep -q '^Usage: velmo_e \[options\] \[FILE\]$' "$scratch/help.txt" || fail "--help said: $(cat "$scratch/help.txt")"
[ "$(editor_windows)" -eq 0 ] || fail "--help left a window"

# Started with a file that is not there: the window, then the load's message.
(cd "$scratch/a" && exec "$exe" MISSING.asd) &
first=$!
window=$(wait_window '^Velmora$' "$first") || fail "the editor's window did not appear"
message=$(wait_window '^Velmo_e$' "$first") || fail "no message for the missing file"
# Without a window manager windows overlap as placed, and a grab shows what is
# on top: the window moves out from under the message, which stays centred.
xdotool windowmove --sync "$window" 0 0
sleep 0.3
[ "$(panel_ink "$window")" -ge 40 ] || fail "the status panel does not show the name"
[ "$(frame_ink "$window")" -eq 0 ] || fail "the frames show after a failed load"

# A later start with a file, from another folder, while the message is open.
(cd "$scratch/b" && exec "$exe" SLOT2.asd) &
second=$!
wait_ended "$second" || fail "the later start did not end"
status=0
wait "$second" || status=$?
second=
[ "$status" -eq 0 ] || fail "the later start ended with $status"
[ "$(editor_windows)" -eq 1 ] || fail "the later start opened a window of its own"
sleep 0.5
[ "$(frame_ink "$window")" -eq 0 ] || fail "the file was loaded while the message was open"

press_return "$message"
for _ in $(seq 50); do
    [ "$(frame_ink "$window")" -ge 40 ] && break
    sleep 0.1
done
[ "$(frame_ink "$window")" -ge 40 ] || fail "the handed-over file was not loaded"

# ファイル書き込み: the write backs up and saves the handed-over file.
xdotool mousemove --window "$window" 352 436 click 1
done_message=$(wait_window '^Velmo_e$' "$first") || fail "no message after the write"
press_return "$done_message"
[ -f "$scratch/b/SLOT2.BAK" ] || fail "the write did not back up the handed-over file"
[ ! -e "$scratch/a/MISSING.asd" ] || fail "the write went to the file named at start"

# 作業終了, then Yes.
xdotool mousemove --window "$window" 352 476 click 1
question=$(wait_window '^終了$' "$first") || fail "no question before quitting"
press_return "$question"
wait_ended "$first" || fail "the editor did not end after Yes"
status=0
wait "$first" || status=$?
first=
[ "$status" -eq 0 ] || fail "the editor ended with $status"

# A name that is no UTF-8 (Shift-JIS, its second byte a backslash) named at
# start loads: the frames show, and no message says it cannot be opened.
sjis=$(printf 'SJIS_\203\134.asd')
head -c 1400 /dev/zero >"$scratch/b/$sjis"
(cd "$scratch/b" && exec "$exe" "$sjis") &
first=$!
window=$(wait_window '^Velmora$' "$first") || fail "the editor's window did not appear"
for _ in $(seq 50); do
    [ "$(frame_ink "$window")" -ge 40 ] && break
    sleep 0.1
done
[ "$(frame_ink "$window")" -ge 40 ] || fail "the Shift-JIS name was not loaded"
[ -z "$(xdotool search --onlyvisible --name '^Velmo_e$' 2>/dev/null)" ] || fail "a message came with the load"
kill "$first"
first=
echo "PASS"
