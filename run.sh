#!/usr/bin/env bash
# Builds the installer and runs the demo distribution of examples/: drive A
# is the distribution, drive C a fresh temporary directory to install into.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DINSTALL_TESTS=OFF >/dev/null
cmake --build build -j2 --target installer
target=$(mktemp -d /tmp/install-demo-XXXXXX)
echo "Installing into $target (drive C:)"
INSTALL_DRIVE_A="$PWD/examples" INSTALL_DRIVE_C="$target" \
    build/install a: c:
