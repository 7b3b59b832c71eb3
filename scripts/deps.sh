#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, when missing.
set -euo pipefail
packages=(g++ cmake make pkg-config libncurses-dev libgtest-dev libvterm-dev clang libclang-rt-14-dev)
# Installed without what they recommend: the fleet example's test needs
# ansible-core's own modules, not the 250 MB of collections it recommends.
lean_packages=(ansible-core)
missing=()
missing_lean=()
for p in "${packages[@]}"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
for p in "${lean_packages[@]}"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing_lean+=("$p")
done
[ ${#missing[@]} -eq 0 ] && [ ${#missing_lean[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -eq 0 ]; then
    apt-get update -qq
    if [ ${#missing[@]} -gt 0 ]; then
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
    fi
    if [ ${#missing_lean[@]} -gt 0 ]; then
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing_lean[@]}" >/dev/null
    fi
else
    echo "Missing packages; run: sudo apt-get install ${missing[*]} ${missing_lean[*]}" >&2
    exit 1
fi
