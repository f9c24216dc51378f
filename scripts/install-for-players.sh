#!/usr/bin/env bash
# Installs the editor on Debian 12 from these sources: the build packages
# first (with sudo when not run as root), then the Debian package, built the
# way the distribution builds one (the "package" preset: its hardening flags,
# no tests) and installed with apt, which also installs what the editor needs
# at run time. Run it again after updating the sources: it installs what it
# built, also over a package of the same version.
#
# The build packages it installs are marked as installed automatically, so
# `apt autoremove` can take them (the next run installs them again); the
# editor's run-time packages stay while the editor is installed.
#   scripts/install-for-players.sh
set -euo pipefail
cd "$(dirname "$0")/.."
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null ||
        { echo "sudo is not installed: run this as root instead (su -c $0)" >&2; exit 1; }
    sudo_cmd=(sudo)
fi
scripts/install-deps.sh --mark-auto scripts/debian-packages-build.txt
build=build/package
# Configured anew each time: the package's version follows the sources.
cmake --preset package
cmake --build --preset package
# The package of an older version must not be taken for this one.
rm -f "$build"/velmo-e_*.deb
cpack --config "$build/CPackConfig.cmake" -B "$build"
debs=("$build"/velmo-e_*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
    echo "expected one package in $build, found: ${debs[*]}" >&2
    exit 1
fi
# apt reads a local package as its own unprivileged user, who may not enter
# this checkout (a home of mode 0700): it gets a copy where it can read it.
shelf=$(mktemp -d)
trap 'rm -rf "$shelf"' EXIT
chmod 755 "$shelf"
install -m 644 "${debs[0]}" "$shelf/"
# apt skips a package of the version installed, and refuses an older one (a
# checkout of an earlier commit): what was built is installed all the same.
"${sudo_cmd[@]}" apt install -y --reinstall --allow-downgrades "$shelf/$(basename "${debs[0]}")"
echo "Installed velmo-e $(dpkg-deb -f "${debs[0]}" Version): start the editor with velmo_e, or from the desktop menu."
