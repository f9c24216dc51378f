# shellcheck shell=bash
# Helpers for driving the editor in an X server without a window manager.

# A home and runtime folder of its own, so that no stored placement, settings
# or instance lock of the user's takes part.
isolate_home() {
    mkdir -m 0700 "$1/run"
    export HOME=$1 XDG_RUNTIME_DIR=$1/run XDG_CONFIG_HOME=$1/config XDG_CACHE_HOME=$1/cache
    export QT_QPA_PLATFORM=xcb
}

# The first visible window of process PID whose title matches the pattern;
# fails after 20 seconds.
wait_window() {
    local id
    for _ in $(seq 200); do
        for id in $(xdotool search --onlyvisible --name "$1" 2>/dev/null); do
            if [ "$(xdotool getwindowpid "$id" 2>/dev/null)" = "$2" ]; then
                echo "$id"
                return 0
            fi
        done
        sleep 0.1
    done
    return 1
}

# Waits up to 20 seconds for child PID to end; `wait PID` then gives its status.
# (A command substitution would run in a subshell, whose `wait` knows no child.)
wait_ended() {
    local state
    for _ in $(seq 200); do
        state=$(awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null) || return 0
        [ "$state" = Z ] && return 0
        sleep 0.1
    done
    return 1
}

# Gives the window the keyboard focus and presses Return there.
press_return() {
    xdotool windowfocus --sync "$1"
    xdotool key Return
}

# How many pixels of an area (WxH+X+Y) of a picture stand out from the area's
# commonest grey by more than 40 of 255: text, even greyed-out text, but not a
# button face's shading or a frame's faint line.
ink_pixels() {
    convert "$1" -crop "$2" +repage -colorspace Gray -depth 8 gray:- | python3 -c '
import collections, sys
data = sys.stdin.buffer.read()
if not data:
    print(0)
    sys.exit()
ground = collections.Counter(data).most_common(1)[0][0]
print(sum(1 for v in data if abs(v - ground) > 40))'
}
