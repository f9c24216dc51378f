# shellcheck shell=bash
# What the tests of a start with no display share.

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# An X display number with no server behind it, as ":N".
free_display() {
    local n
    for n in $(seq 170 199); do
        if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then
            echo ":$n"
            return 0
        fi
    done
    fail "no free X display number"
}
