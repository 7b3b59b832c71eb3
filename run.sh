#!/usr/bin/env bash
# Builds the installer and runs the demo distribution of examples/. Drive A
# is where the script is; drive C is a fresh temporary directory to install
# into, removed again when nothing was installed.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/deps.sh run
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DINSTALL_TESTS=OFF >/dev/null
cmake --build build -j2 --target installer
target=$(mktemp -d /tmp/install-demo-XXXXXX)
status=0
env -u INSTALL_DRIVE_A INSTALL_DRIVE_C="$target" build/install examples/install.dat || status=$?
if [ -z "$(ls -A "$target")" ]; then
    rmdir "$target"
    echo "Nothing was installed."
else
    echo "Installed into $target (drive C:)."
fi
exit "$status"
