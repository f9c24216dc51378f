#!/bin/sh
# scripts/install-for-players.sh installs what it built, run after run on a
# copy of the sources: from sources without git (an unpacked archive, the
# upstream version), then from a commit (a version that names it), then with
# a change not committed (the same version), then from an older commit (a
# lower version). apt is a stand-in that treats a local package as apt does
# (one of the installed version is skipped unless --reinstall, an older one
# refused unless --allow-downgrades) and installs it with dpkg into a root of
# its own; apt-get and sudo only record how they were called.
# Usage: install_test.sh SOURCE_DIR VERSION   (PACKAGE_JOBS: build jobs, default 4)
set -u
source=$1
version=$2

for tool in git dpkg dpkg-deb dpkg-query cmake cpack tar; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is needed"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() {
    echo "FAIL: $*" >&2
    status=1
}

root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers" \
    "$root/var/log" "$work/bin" "$work/calls"
: >"$root/var/lib/dpkg/status"
: >"$root/var/lib/dpkg/available"
cat >"$work/bin/apt" <<STUB
#!/bin/sh
echo "\$*" >>"$work/calls/apt"
reinstall= downgrades= deb=
for arg; do
    case \$arg in
    --reinstall) reinstall=1 ;;
    --allow-downgrades) downgrades=1 ;;
    -*|install) ;;
    *) deb=\$arg ;;
    esac
done
package=\$(dpkg-deb -f "\$deb" Package) new=\$(dpkg-deb -f "\$deb" Version)
old=\$(dpkg-query --root="$root" -W -f '\${Version}' "\$package" 2>/dev/null)
if [ "\$old" = "\$new" ] && [ -z "\$reinstall" ]; then
    echo "\$package is already the newest version (\$new)."
    exit 0
fi
if [ -n "\$old" ] && dpkg --compare-versions "\$new" lt "\$old" && [ -z "\$downgrades" ]; then
    echo "E: Packages were downgraded and -y was used without --allow-downgrades." >&2
    exit 100
fi
exec dpkg --root="$root" --force-depends -i "\$deb"
STUB
for tool in apt-get sudo; do
    cat >"$work/bin/$tool" <<STUB
#!/bin/sh
echo "\$*" >>"$work/calls/$tool"
[ "$tool" = sudo ] && exec "\$@"
exit 0
STUB
done
chmod 755 "$work/bin"/*

# The sources as they are, build folders and git left out. A package the
# machine lacks stands on the build list, so that installing it is seen.
src=$work/src
mkdir "$src"
tar -C "$source" --exclude=./build --exclude=./.git --exclude=./.cache -cf - . | tar -C "$src" -xf - ||
    { fail "cannot copy the sources"; exit 1; }
absent=velmo-test-absent-package
echo "$absent" >>"$src/scripts/debian-packages-build.txt"
in_src() { (cd "$src" && env "$@" >/dev/null 2>&1); }
commit() {
    in_src GIT_COMMITTER_DATE="$1" GIT_AUTHOR_DATE="$1" git -c user.name=test \
        -c user.email=test@example.invalid commit -q -a -m "$2"
}

# install NAME: one run of the script; then the version installed.
install() {
    if ! env PATH="$work/bin:$PATH" CMAKE_BUILD_PARALLEL_LEVEL="${PACKAGE_JOBS:-4}" \
        "$src/scripts/install-for-players.sh" >"$work/$1.log" 2>&1; then
        cat "$work/$1.log" >&2
        fail "$1: the script failed"
    fi
    installed=$(dpkg-query --root="$root" -W -f '${Version}' velmo-e 2>/dev/null)
}
# help NAME TEXT: the installed velmo_e-stats describes itself with TEXT.
help_says() {
    out=$(LC_ALL=C.UTF-8 "$root/usr/bin/velmo_e-stats" --help 2>&1 | head -n 1)
    [ "$out" = "$2" ] || fail "$1: the installed velmo_e-stats --help begins '$out', not '$2'"
}
describe() { # the program's description in the copy
    sed -i "s/CLI::App app{Tr(\"[^\"]*\")/CLI::App app{Tr(\"$1\")/" "$src/cli/main.cpp"
    grep -q "Tr(\"$1\")" "$src/cli/main.cpp" || fail "the description in cli/main.cpp was not changed"
}

# Without git, the upstream version.
describe "First sources."
install archive
[ "$installed" = "$version" ] || fail "archive: installed version '$installed', not $version"
help_says archive "First sources."
grep -q -- "--mark-auto .*$absent" "$work/calls/apt-get" 2>/dev/null ||
    fail "the build packages were not installed as automatic: $(cat "$work/calls/apt-get" 2>/dev/null)"

# A commit names itself in the version, so a newer one is a newer package.
in_src git init -q && in_src git add -A && commit "2026-12-01T10:00:00Z" first
first=$(git -C "$src" rev-parse --short=12 HEAD)
describe "Second sources."
commit "2027-01-02T23:30:00Z" second
second=$(git -C "$src" rev-parse --short=12 HEAD)
install commit
[ "$installed" = "$version+git20270102.$second" ] ||
    fail "commit: installed version '$installed', not $version+git20270102.$second"
help_says commit "Second sources."

# A change not committed keeps the version and is installed all the same.
describe "Changed sources."
install change
[ "$installed" = "$version+git20270102.$second" ] || fail "change: installed version '$installed'"
help_says change "Changed sources."

# An older commit gives a lower version, which is installed too.
in_src git checkout -q -f "$first"
install older
[ "$installed" = "$version+git20261201.$first" ] ||
    fail "older: installed version '$installed', not $version+git20261201.$first"
help_says older "First sources."
grep -q "^Installed velmo-e $version+git20261201.$first: " "$work/older.log" ||
    fail "the script did not name the version it installed: $(tail -n 1 "$work/older.log")"
exit "$status"
