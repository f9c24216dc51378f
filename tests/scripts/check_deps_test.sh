#!/bin/sh
# The dependency check passes on the package list as it is, and fails, naming
# the package, when a package that the build needs is taken off the list.
#   check_deps_test.sh SOURCE_DIR BUILD_DIR
set -u
source=$1
build=$2
check=$source/scripts/check-deps.py
list=$source/scripts/debian-packages.txt
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() {
    echo "FAIL: $*" >&2
    status=1
}

for tool in dpkg-query apt-cache python3; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is needed for the check"; exit 77; }
done

"$check" "$build" "$list" || fail "the package list misses what the build found"

# Packages that nothing else on the list pulls in: a package configuration
# and a program the build always finds.
for entry in CLI11_DIR CMAKE_MAKE_PROGRAM; do
    found=$(sed -n "s/^$entry:[A-Z]*=//p" "$build/CMakeCache.txt")
    [ -n "$found" ] || { fail "$entry is not in the CMake cache"; continue; }
    [ -d "$found" ] && found=$(ls "$found"/*onfig.cmake | head -1)
    package=$(dpkg-query -S "$found" | sed 's/[:,].*//' | head -1)
    grep -qx "$package" "$list" || { fail "$package ($entry) is not listed directly"; continue; }
    grep -vx "$package" "$list" >"$work/list.txt"
    if "$check" "$build" "$work/list.txt" >"$work/out.txt" 2>&1; then
        fail "passed with $package taken off the list"
    elif ! grep -q "missing from .*: $package," "$work/out.txt"; then
        fail "did not name $package:"
        cat "$work/out.txt" >&2
    fi
done
# A name apt does not know (a typo) would install nothing.
{ cat "$list"; echo velmo-no-such-package; } >"$work/list.txt"
if "$check" "$build" "$work/list.txt" >"$work/out.txt" 2>&1; then
    fail "passed with an unknown package on the list"
elif ! grep -q "lists velmo-no-such-package," "$work/out.txt"; then
    fail "did not name the unknown package:"
    cat "$work/out.txt" >&2
fi
exit "$status"
