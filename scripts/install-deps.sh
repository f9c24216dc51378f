#!/usr/bin/env bash
# Installs the Debian packages of debian-packages.txt (or of the list given)
# that are not installed yet. When all are, it asks neither apt nor sudo.
# With --mark-auto, what it installs is marked as installed automatically, so
# that `apt autoremove` removes it again once nothing installed by hand needs it.
#   scripts/install-deps.sh [--mark-auto] [PACKAGE_LIST]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
mark_auto=()
if [ "${1:-}" = --mark-auto ]; then
    mark_auto=(--mark-auto)
    shift
fi
list=${1:-$here/debian-packages.txt}
mapfile -t packages < <(grep -v -E '^\s*(#|$)' "$list")
declare -A installed=()
while read -r status package; do
    if [ "$status" = installed ]; then installed[$package]=1; fi
done < <(dpkg-query -W -f '${db:Status-Status} ${Package}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for package in "${packages[@]}"; do
    [ -n "${installed[$package]:-}" ] || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    "${mark_auto[@]}" "${missing[@]}" >/dev/null
