#!/usr/bin/env bash
# Installs what is missing, builds the editor and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset default
cmake --build --preset default
if [ -x build/default/app/velmo_e ]; then
    exec build/default/app/velmo_e
fi
echo "Everything is built, but the editor has no window yet: there is nothing to start."
