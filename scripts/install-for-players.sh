#!/usr/bin/env bash
# Installs the editor on Debian 12 from these sources: the build packages
# first (with sudo when not run as root), then the Debian package, built the
# way the distribution builds one (the "package" preset: its hardening flags,
# no tests) and installed with apt, which also installs what the editor needs
# at run time. Run it again after updating the sources.
#   scripts/install-for-players.sh
set -euo pipefail
cd "$(dirname "$0")/.."
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null ||
        { echo "sudo is not installed: run this as root instead (su -c $0)" >&2; exit 1; }
    sudo_cmd=(sudo)
fi
scripts/install-deps.sh scripts/debian-packages-build.txt
build=build/package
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
"${sudo_cmd[@]}" apt install -y "$shelf/$(basename "${debs[0]}")"
echo "Installed: start the editor with velmo_e, or from the desktop menu."
