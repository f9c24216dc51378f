#!/bin/sh
# Builds the Debian package as the distribution would (a build of its own with
# the "package" preset: dpkg-buildflags' hardening flags, no tests), unpacks it
# into a scratch root and checks it with the distribution's own tools: lintian,
# appstreamcli and desktop-file-validate, and that the programs start from it.
# Usage: package_test.sh SOURCE_DIR VERSION   (PACKAGE_JOBS: build jobs, default 4)
#
# Each check reports with `fail` and goes on, so one run lists every fault;
# checks of the unpacked tree ($root) can be added at the end, before exit.
set -u
source=$1
version=$2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() {
    echo "FAIL: $*" >&2
    status=1
}

# --- build and unpack --------------------------------------------------------

build=$work/build
if ! { (cd "$source" && cmake --preset package -B "$build") &&
    cmake --build "$build" -j "${PACKAGE_JOBS:-4}" &&
    cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out"; } >"$work/build.log" 2>&1; then
    cat "$work/build.log" >&2
    fail "package build failed"
    exit 1
fi
set -- "$work"/out/*.deb
if [ $# -ne 1 ] || [ ! -f "$1" ]; then
    fail "expected one package, found: $*"
    exit 1
fi
deb=$1
dpkg -x "$deb" "$work/root" || { fail "dpkg -x failed"; exit 1; }
root=$work/root
id=io.github.velmoe.VelmoE

# --- control fields and contents ---------------------------------------------

[ "$(dpkg-deb -f "$deb" Package)" = velmo-e ] || fail "package name is not velmo-e"
# The upstream version, and in a git checkout the day and commit after it.
case $(dpkg-deb -f "$deb" Version) in
"$version" | "$version+git"[0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9].[0-9a-f]*) ;;
*) fail "package version $(dpkg-deb -f "$deb" Version) is not $version or $version+gitDATE.COMMIT" ;;
esac
[ "$(dpkg-deb -f "$deb" Section)" = utils ] || fail "section is not utils"
depends=$(dpkg-deb -f "$deb" Depends)

for file in usr/bin/velmo_e usr/bin/velmo_e-stats \
    usr/share/applications/$id.desktop usr/share/metainfo/$id.metainfo.xml \
    usr/share/man/man1/velmo_e.1.gz usr/share/man/man1/velmo_e-stats.1.gz \
    usr/share/doc/velmo-e/copyright usr/share/doc/velmo-e/changelog.gz \
    usr/share/velmo_e/help/VELMO_E.html usr/share/icons/hicolor/scalable/apps/$id.svg \
    usr/share/locale/ja/LC_MESSAGES/velmo_e-stats.mo; do
    [ -f "$root/$file" ] || fail "missing $file"
done
for size in 16 22 24 32 48 64 128 256; do
    icon=$root/usr/share/icons/hicolor/${size}x$size/apps/$id.png
    [ "$(identify -format %wx%h "$icon" 2>/dev/null)" = "${size}x$size" ] ||
        fail "no ${size}x$size icon"
done

# The dependencies come from the programs' real libraries, and from what they
# load at run time.
for dependency in libc6 libqt6widgets6 qt6-qpa-plugins qt6-wayland qt6-translations-l10n \
    "fonts-ipafont-gothic | fonts-japanese-gothic" libssl3; do
    case $depends in *"$dependency"*) ;; *) fail "Depends lacks $dependency: $depends" ;; esac
done
# The layouts are compiled in: no run-time loader, nor the OpenGL modules it pulls in.
for dependency in libqt6uitools6 libqt6opengl6 libqt6openglwidgets6; do
    case $depends in *"$dependency"*) fail "Depends has $dependency: $depends" ;; esac
done

# The licence record is machine-readable and every licence it names is given.
/usr/bin/python3 - "$root/usr/share/doc/velmo-e/copyright" <<'PY' || fail "copyright is no valid DEP-5 file"
import sys
from debian import copyright
record = copyright.Copyright(open(sys.argv[1], encoding="utf-8"), strict=True)
given = {p.license.synopsis for p in record.all_license_paragraphs()}
named = {p.license.synopsis for p in record.all_files_paragraphs()}
sys.exit(f"licences without text: {named - given}" if named - given else 0)
PY

for page in velmo_e velmo_e-stats; do
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$root/usr/share/man/man1/$page.1.gz" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "man page $page: $warnings"
done

# --- the programs ---------------------------------------------------------------

for program in velmo_e velmo_e-stats; do
    # Debian leaves the compiler's version notes out; lintian looks too, but
    # only reports them as a note.
    readelf -S -W "$root/usr/bin/$program" | grep -q '\.comment' && fail "$program has a .comment section"
    readelf -d -W "$root/usr/bin/$program" | grep -q 'BIND_NOW\|FLAGS_1.*NOW' || fail "$program is not bound now"
    readelf -l -W "$root/usr/bin/$program" | grep -q GNU_RELRO || fail "$program has no RELRO"
done
out=$("$root/usr/bin/velmo_e-stats" --version) || fail "velmo_e-stats --version failed"
[ "$out" = "velmo_e-stats $version" ] || fail "velmo_e-stats --version said: $out"
# The installed program finds its installed catalogue.
LC_ALL=C.UTF-8 LANGUAGE=ja "$root/usr/bin/velmo_e-stats" --help | grep -q '^使い方:' ||
    fail "velmo_e-stats does not speak Japanese with its installed catalogue"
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

# Docks match a window to its desktop entry by the window's class: the
# entry's StartupWMClass is what the installed program's window carries.
wm_class=$(env -u QT_QPA_PLATFORM HOME=$work/home XDG_RUNTIME_DIR=$work/run \
    XDG_CONFIG_HOME=$work/home/.config XDG_CACHE_HOME=$work/home/.cache xvfb-run -a sh -c '
        "$1" & editor=$!
        for _ in $(seq 100); do
            window=$(xdotool search --pid $editor --name "^Velmora\$" 2>/dev/null | head -n 1)
            [ -n "$window" ] && break
            sleep 0.1
        done
        [ -n "$window" ] && xprop -id "$window" WM_CLASS
        kill $editor' sh "$root/usr/bin/velmo_e" 2>"$work/wm_class.log" | sed -n 's/^WM_CLASS(STRING) = //p')
startup_class=$(sed -n 's/^StartupWMClass=//p' "$root/usr/share/applications/$id.desktop")
[ -n "$startup_class" ] || fail "the desktop entry has no StartupWMClass"
case $wm_class in
*"\"$startup_class\""*) ;;
*)
    cat "$work/wm_class.log" >&2
    fail "the window's WM_CLASS ($wm_class) is not the entry's StartupWMClass ($startup_class)"
    ;;
esac

# --- the distribution's checks ------------------------------------------------

# Errors and warnings fail; of the notes, those on hardening, unneeded
# sections and the desktop entry's keywords fail too. Overrides shipped in
# the package (with their reasons) are honoured.
lintian --pedantic --no-tag-display-limit "$deb" >"$work/lintian.log" 2>&1
grep -E '^(E|W): |^I: .*(hardening-|binary-has-unneeded-section|desktop-entry-lacks-keywords)' \
    "$work/lintian.log" >&2 && fail "lintian"

metainfo=$root/usr/share/metainfo/$id.metainfo.xml
appstreamcli validate --no-net "$metainfo" >"$work/validate.log" 2>&1 ||
    { cat "$work/validate.log" >&2; fail "appstreamcli validate"; }
appstreamcli validate-tree --no-net "$root" >"$work/validate-tree.log" 2>&1 ||
    { cat "$work/validate-tree.log" >&2; fail "appstreamcli validate-tree"; }

# desktop-file-validate fails on errors only; its warnings fail here too.
desktop=$root/usr/share/applications/$id.desktop
if ! report=$(desktop-file-validate "$desktop" 2>&1) || [ -n "$report" ]; then
    fail "desktop-file-validate: $report"
fi
grep -qx 'Exec=velmo_e %f' "$desktop" || fail "desktop entry does not start velmo_e with the file"
grep -q '^Keywords=' "$desktop" || fail "desktop entry has no Keywords"

# The catalogue a software centre would list: one component, with its icon.
catalogue=$work/catalogue
appstreamcli compose --no-net --prefix=/usr --origin=velmo-e --result-root="$catalogue" \
    "$root" >"$work/compose.log" 2>&1 || { cat "$work/compose.log" >&2; fail "appstreamcli compose"; }
xml=$(zcat "$catalogue/usr/share/swcatalog/xml/velmo-e.xml.gz" 2>/dev/null)
[ "$(printf '%s\n' "$xml" | grep -c '<component ')" -eq 1 ] ||
    { cat "$work/compose.log" >&2; fail "compose: not exactly one component"; }
printf '%s\n' "$xml" | grep -q "<id>$id</id>" || fail "compose: component is not $id"
printf '%s\n' "$xml" | grep -q '<icon type="cached"[^>]*>'"$id"'\.png</icon>' ||
    { cat "$work/compose.log" >&2; fail "compose: no icon"; }
[ -f "$catalogue/usr/share/swcatalog/icons/velmo-e/64x64/$id.png" ] || fail "compose: icon file missing"

# Opening saves from the desktop: the file type is installed, the desktop
# entry declares it and takes a file, and the type is what the desktop's own
# look-up gives a save, also beside the system's types (which give *.asd to
# Common Lisp).
mime=usr/share/mime/packages/io.github.velmoe.VelmoE.xml
[ -f "$root/$mime" ] || fail "missing $mime"
entries=$(grep -l '^MimeType=.*application/x-velmora-save;' "$root"/usr/share/applications/*.desktop 2>/dev/null)
[ -n "$entries" ] || fail "no desktop entry declares application/x-velmora-save"
for entry in $entries; do
    grep -q '^Exec=velmo_e %f$' "$entry" || fail "$entry does not pass the file: $(grep '^Exec=' "$entry")"
done
mkdir -p "$work/data/mime/packages"
cp "$root/$mime" "$work/data/mime/packages/"
[ -f /usr/share/mime/packages/freedesktop.org.xml ] &&
    cp /usr/share/mime/packages/freedesktop.org.xml "$work/data/mime/packages/"
update-mime-database "$work/data/mime" || fail "update-mime-database failed"
: >"$work/SLOT1.asd"
: >"$work/SLOT2.ASD"
for save in SLOT1.asd SLOT2.ASD; do
    type=$(HOME=$work/home XDG_DATA_HOME=$work/home/.local/share XDG_DATA_DIRS=$work/data \
        xdg-mime query filetype "$work/$save")
    [ "$type" = application/x-velmora-save ] || fail "xdg-mime gives $save the type $type"
done

# The command line of the window answers without opening one; Qt's own
# options are taken before it is read.
out=$(env -u QT_QPA_PLATFORM "$root/usr/bin/velmo_e" -platform offscreen --version) ||
    fail "velmo_e -platform offscreen --version failed"
[ "$out" = "velmo_e $version" ] || fail "velmo_e --version said: $out"
QT_QPA_PLATFORM=offscreen "$root/usr/bin/velmo_e" --help >"$work/help.txt" 2>"$work/help.err" ||
    fail "velmo_e --help failed"
head -n 1 "$work/help.txt" | grep -q '^Usage: velmo_e \[options\] \[FILE\]$' ||
    fail "velmo_e --help said: $(cat "$work/help.txt")"

exit $status
