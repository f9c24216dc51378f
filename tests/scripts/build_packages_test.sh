#!/bin/sh
# The build packages are enough for the builds that need no tests: the Debian
# package's (scripts/install-for-players.sh) and the editor's alone
# (scripts/run.sh) configure, each in a folder of its own, finding nothing
# that the build list does not install; the build list also holds what the
# Debian package needs at run time (fonts, Qt's plugins and translations), so
# that run.sh shows the editor as the package does. And the test list holds every build
# package, so that the tests' machine builds what a player's builds.
#   build_packages_test.sh CMAKE SOURCE_DIR
set -u
cmake=$1
source=$2
build_list=$source/scripts/debian-packages-build.txt
test_list=$source/scripts/debian-packages.txt
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() {
    echo "FAIL: $*" >&2
    status=1
}

listed() { grep -v -E '^\s*(#|$)' "$1" | sed 's/[[:space:]]*$//' | sort -u; }
listed "$build_list" >"$work/build.txt"
listed "$test_list" >"$work/test.txt"
[ -s "$work/build.txt" ] || fail "$build_list lists no package"
only_build=$(comm -23 "$work/build.txt" "$work/test.txt" | tr '\n' ' ')
[ -z "$only_build" ] || fail "$test_list lacks build packages: $only_build"

for tool in dpkg-query apt-cache python3; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is needed for the check"; exit $((status == 0 ? 77 : 1)); }
done
for preset in package run; do
    if ! (cd "$source" && "$cmake" --preset "$preset" -B "$work/$preset") >"$work/$preset.log" 2>&1; then
        cat "$work/$preset.log" >&2
        fail "the $preset preset does not configure"
        continue
    fi
    grep -q '^VELMO_BUILD_TESTS:BOOL=OFF$' "$work/$preset/CMakeCache.txt" ||
        fail "the $preset preset builds the tests"
    "$source/scripts/check-deps.py" "$work/$preset" "$build_list" ||
        fail "the $preset build finds what $build_list does not install"
done
exit "$status"
