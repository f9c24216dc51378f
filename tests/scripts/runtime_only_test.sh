#!/bin/sh
# With tests and benchmarks off, the project configures without anything only
# they need: CMake is told those packages are not there. The same configure
# with tests on must then fail, or the packages were never looked for, and say
# what is missing and how to go on.
#   runtime_only_test.sh CMAKE SOURCE_DIR
set -u
cmake=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
configure() {
    "$cmake" -S "$source" -B "$work/$1" -G Ninja -DVELMO_BUILD_TESTS="$1" \
        -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON \
        -DCMAKE_DISABLE_FIND_PACKAGE_X11=ON -DCMAKE_DISABLE_FIND_PACKAGE_Qt6Test=ON \
        >"$work/$1.log" 2>&1
}
if ! configure OFF; then
    cat "$work/OFF.log" >&2
    echo "FAIL: VELMO_BUILD_TESTS=OFF needs a test-only package" >&2
    status=1
fi
if configure ON; then
    echo "FAIL: VELMO_BUILD_TESTS=ON configured without the test packages" >&2
    status=1
else
    # One message names every missing package and both ways on.
    message=$(tr -s ' \n' ' ' <"$work/ON.log")
    for part in "Could NOT find Qt6Test, GTest, benchmark, X11," "scripts/debian-packages.txt" \
        "-DVELMO_BUILD_TESTS=OFF"; do
        case $message in
        *"$part"*) ;;
        *)
            cat "$work/ON.log" >&2
            echo "FAIL: the failed configure does not say '$part'" >&2
            status=1
            ;;
        esac
    done
fi
exit "$status"
