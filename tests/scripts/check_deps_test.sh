#!/bin/sh
# The dependency check passes on the package list as it is, and fails, naming
# the package, when a package that the build or the Debian package needs is
# taken off the list.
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
# A library that only a link line names (pkg-config's, or a find module's,
# which leave no package configuration): a build folder whose one finding is
# the xcb library the real build links.
library=$(sed -n 's/^pkgcfg_lib_XCB_xcb:FILEPATH=//p' "$build/CMakeCache.txt")
if [ -f "$library" ]; then
    package=$(dpkg-query -S "$library" | sed 's/[:,].*//' | head -1)
    mkdir "$work/linked"
    : >"$work/linked/CMakeCache.txt"
    echo "  LINK_LIBRARIES = -lpthread $library" >"$work/linked/build.ninja"
    echo "$package" >"$work/list.txt"
    "$check" "$work/linked" "$work/list.txt" >"$work/out.txt" 2>&1 ||
        { fail "a linked library's own package was not enough:"; cat "$work/out.txt" >&2; }
    echo dpkg >"$work/list.txt"
    if "$check" "$work/linked" "$work/list.txt" >"$work/out.txt" 2>&1; then
        fail "passed without $package, whose $library the build links"
    elif ! grep -q "missing from .*: $package," "$work/out.txt"; then
        fail "did not name $package for the linked library:"
        cat "$work/out.txt" >&2
    fi
else
    fail "the build links no xcb library found by pkg-config"
fi

# What the package declares it needs at run time and nothing the build
# finds: the Japanese fonts, one of a choice. The other faces the tests use
# provide that choice too, so every font goes off the list.
grep -q '^set(CPACK_DEBIAN_PACKAGE_DEPENDS ".*fonts-ipafont-gothic' "$build/CPackConfig.cmake" ||
    fail "the package no longer depends on fonts-ipafont-gothic"
grep -v '^fonts-' "$list" >"$work/list.txt"
if "$check" "$build" "$work/list.txt" >"$work/out.txt" 2>&1; then
    fail "passed with fonts-ipafont-gothic, which the package depends on, taken off the list"
elif ! grep -q "missing from .*: fonts-ipafont-gothic," "$work/out.txt" ||
    ! grep -q "the package's Depends (fonts-ipafont-gothic | fonts-japanese-gothic)" "$work/out.txt"; then
    fail "did not name fonts-ipafont-gothic for the package's Depends:"
    cat "$work/out.txt" >&2
fi

# A name apt does not know (a typo) would install nothing.
{ cat "$list"; echo velmo-no-such-package; } >"$work/list.txt"
if "$check" "$build" "$work/list.txt" >"$work/out.txt" 2>&1; then
    fail "passed with an unknown package on the list"
elif ! grep -q "lists velmo-no-such-package," "$work/out.txt"; then
    fail "did not name the unknown package:"
    cat "$work/out.txt" >&2
fi
exit "$status"
