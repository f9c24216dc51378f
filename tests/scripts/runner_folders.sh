#!/bin/sh
# The editor's folders of whoever runs the tests: listed before the first
# test, compared after the last, so a test that writes into the runner's own
# settings, history or locks fails here.
#   runner_folders.sh list LISTING [FOLDER_TO_MAKE...]
#   runner_folders.sh compare LISTING
set -u
mode=$1
listing=$2
shift 2

listing_now() {
    for base in "${XDG_CONFIG_HOME:-$HOME/.config}" "${XDG_STATE_HOME:-$HOME/.local/state}" \
        "${XDG_CACHE_HOME:-$HOME/.cache}" ${XDG_RUNTIME_DIR:+"$XDG_RUNTIME_DIR"}; do
        folder=$base/velmo_e
        if [ -e "$folder" ] || [ -L "$folder" ]; then
            find "$folder" -printf '%p %y %s %T@\n' 2>/dev/null | sort
        else
            echo "$folder absent"
        fi
    done
}

case $mode in
list)
    mkdir -p "$@" || exit 1
    for folder in "$@"; do
        # Scratch files of cases run as nobody lie in tmp.
        case $folder in
        */tmp) chmod 1777 "$folder" ;;
        *) chmod 0700 "$folder" ;;
        esac
    done
    listing_now >"$listing"
    ;;
compare)
    [ -f "$listing" ] || { echo "FAIL: no listing from before the tests"; exit 1; }
    if ! listing_now | diff "$listing" - >&2; then
        echo "FAIL: a test changed the runner's own folders (lines above: < before, > after)" >&2
        exit 1
    fi
    ;;
esac
