#!/bin/sh
# Builds the Debian package from a build tree, unpacks it into a scratch root
# and checks that everything is in it and that the programs start from there.
# Usage: package_test.sh BUILD_DIR VERSION
set -u
build=$1
version=$2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() {
    echo "FAIL: $*" >&2
    status=1
}

if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log" >&2
    fail "cpack failed"
    exit 1
fi
set -- "$work"/out/*.deb
[ $# -eq 1 ] && [ -f "$1" ] || { fail "expected one package, found: $*"; exit 1; }
deb=$1
dpkg -x "$deb" "$work/root" || { fail "dpkg -x failed"; exit 1; }
root=$work/root

[ "$(dpkg-deb -f "$deb" Package)" = velmo-e ] || fail "package name is not velmo-e"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version is not $version"
depends=$(dpkg-deb -f "$deb" Depends)

for file in usr/bin/velmo_e usr/bin/velmo_e-stats usr/share/applications/velmo_e.desktop \
    usr/share/man/man1/velmo_e-stats.1.gz usr/share/metainfo/velmo_e.metainfo.xml; do
    [ -f "$root/$file" ] || fail "missing $file"
done

# The dependencies come from the programs' real libraries.
case $depends in *libc6*) ;; *) fail "Depends lacks libc6: $depends" ;; esac

out=$("$root/usr/bin/velmo_e-stats" --version) || fail "velmo_e-stats --version failed"
[ "$out" = "velmo_e-stats $version" ] || fail "velmo_e-stats --version said: $out"

warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$root/usr/share/man/man1/velmo_e-stats.1.gz" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "man page: $warnings"

ls "$root"/usr/share/icons/hicolor/*/apps/velmo_e.* >/dev/null 2>&1 || fail "no hicolor icon"
for dependency in libqt6widgets6 qt6-qpa-plugins qt6-translations-l10n fonts-ipafont-gothic; do
    case $depends in *"$dependency"*) ;; *) fail "Depends lacks $dependency: $depends" ;; esac
done
# The layouts are compiled in: no run-time loader, nor the OpenGL modules it pulls in.
for dependency in libqt6uitools6 libqt6opengl6 libqt6openglwidgets6; do
    case $depends in *"$dependency"*) fail "Depends has $dependency: $depends" ;; esac
done
missing=$(ldd "$root/usr/bin/velmo_e" | grep 'not found')
[ -z "$missing" ] || fail "velmo_e needs missing libraries: $missing"
# Started without a screen and with a home of its own, the window keeps
# running until it is stopped (timeout's 124) instead of failing at start.
mkdir -m 700 "$work/home" "$work/run"
HOME=$work/home XDG_RUNTIME_DIR=$work/run XDG_CONFIG_HOME=$work/home/.config \
    XDG_CACHE_HOME=$work/home/.cache QT_QPA_PLATFORM=offscreen \
    timeout 2 "$root/usr/bin/velmo_e" >"$work/velmo_e.log" 2>&1
started=$?
[ $started -eq 124 ] || { cat "$work/velmo_e.log" >&2; fail "velmo_e ended at start with $started"; }
# The metainfo, its desktop entry and icon, checked together. The id is the
# desktop file's name rather than a reversed domain.
override=--override=cid-desktopapp-is-not-rdns=info
appstreamcli validate-tree --no-net "$override" "$root" >&2 || fail "appstreamcli validate-tree"

exit $status
