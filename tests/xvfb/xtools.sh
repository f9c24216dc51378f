# shellcheck shell=bash
# Helpers for driving the editor in an X server without a window manager, and
# the start every test script here shares:
#   in_own_server [SERVER_OPTION...] -- "$@"
#   make_scratch PID_VARIABLE...

# xdotool matches window names through the locale's encoding: in the bare C
# locale of a fresh system no Japanese caption would ever match.
export LC_ALL=C.UTF-8

# Runs the script again in an X server of its own (Xvfb, through xvfb-run),
# unless it already runs in one. Options for that server, such as -noreset,
# come before --, the script's own arguments after it. Its screen is
# $XVFB_SCREEN (WIDTHxHEIGHTxDEPTH), 1024x768x24 unless set.
in_own_server() {
    if [ -n "${VELMO_UNDER_XVFB:-}" ]; then
        return 0
    fi
    local options=()
    while [ "$1" != -- ]; do
        options+=("$1")
        shift
    done
    shift
    VELMO_UNDER_XVFB=1 exec xvfb-run -a -s "-screen 0 ${XVFB_SCREEN:-1024x768x24} -nolisten tcp ${options[*]}" "$0" "$@"
}

# Makes the scratch folder $scratch and gives the editor a home there
# (isolate_home). When the script exits, the processes whose ids the named
# variables hold at that moment are ended and the folder is removed.
make_scratch() {
    scratch=$(mktemp -d)
    ended_at_exit=("$@")
    trap clean_up EXIT
    isolate_home "$scratch"
}

clean_up() {
    local name
    for name in "${ended_at_exit[@]}"; do
        if [ -n "${!name:-}" ]; then
            # Gone before its folder is: a window manager writes there as it ends.
            end_within 5 "${!name}"
        fi
    done
    rm -rf "$scratch"
}

# Asks process PID to end, and kills it when it has not ended within SECONDS
# (strace, for one, holds back fatal signals while it writes its trace).
end_within() {
    local state
    kill "$2" 2>/dev/null || return 0
    for _ in $(seq $(($1 * 10))); do
        state=$(awk '{ print $3 }' "/proc/$2/stat" 2>/dev/null) || break
        [ "$state" = Z ] && break
        sleep 0.1
    done
    kill -KILL "$2" 2>/dev/null || true
    # Reaps it when it is this shell's child; returns at once otherwise.
    wait "$2" 2>/dev/null || true
}

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# A home and runtime folder of its own, so that no stored placement, settings
# or instance lock of the user's takes part.
isolate_home() {
    mkdir -m 0700 "$1/run"
    export HOME=$1 XDG_RUNTIME_DIR=$1/run XDG_CONFIG_HOME=$1/config XDG_CACHE_HOME=$1/cache
    export XDG_STATE_HOME=$1/state XDG_DATA_HOME=$1/data
    # A session bus that leads nowhere: without one Qt would launch a bus
    # daemon as the editor's child, which outlives the test.
    export DBUS_SESSION_BUS_ADDRESS=unix:path=$1/no-bus
    export QT_QPA_PLATFORM=xcb
}

# The first visible window of process PID whose title matches the pattern;
# fails after 60 seconds (a first map on two busy cores can take long).
wait_window() {
    local id
    [ -n "$2" ] || return 1
    for _ in $(seq 600); do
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
