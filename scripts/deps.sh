#!/usr/bin/env bash
# Installs the Debian packages that are missing, as root; otherwise prints
# the apt-get line and fails.
#   deps.sh run    what building and running the installer need (run.sh)
#   deps.sh test   that, and what the tests, the sanitizer build and the
#                  fuzz targets need (test.sh)
set -euo pipefail
mode=${1:-test}
if [ "$mode" != run ] && [ "$mode" != test ]; then
    echo "usage: deps.sh run|test" >&2
    exit 2
fi

# Whether a package is installed (not merely known, or removed with its
# configuration kept).
installed() { [ "$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null)" = "install ok installed" ]; }

apt_updated=
update_once() {
    if [ -z "$apt_updated" ]; then
        apt-get update -qq
        apt_updated=1
    fi
}

# Installs those of the packages given that are missing; "--lean" first
# installs them without what they recommend.
install_missing() {
    local options=() missing=()
    if [ "$1" = --lean ]; then
        options=(--no-install-recommends)
        shift
    fi
    for p in "$@"; do
        installed "$p" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "Missing packages; run: sudo apt-get install ${options[*]} ${missing[*]}" >&2
        exit 1
    fi
    update_once
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${options[@]}" "${missing[@]}" >/dev/null
}

# The compiler, the build tool, ncursesw, OpenSSL's libcrypto and zstd:
# enough to build and run the installer.
install_missing g++ cmake make libncurses-dev libssl-dev libzstd-dev
[ "$mode" = run ] && exit 0

install_missing pkg-config libgtest-dev libvterm-dev clang
# The signature tests check the installer against the real minisign client.
install_missing minisign
# The fleet example's test needs ansible-core's own modules, not the 250 MB
# of collections it recommends.
install_missing --lean ansible-core

# The sanitizer build and the fuzz targets need clang's runtime (libFuzzer
# and the sanitizers), which Debian packages per major version of clang:
# libclang-rt-N-dev for the clang installed. Releases without that package
# ship the runtime with clang itself.
major=$(clang --version | sed -n 's/.*clang version \([0-9][0-9]*\).*/\1/p' | head -n 1)
runtime="libclang-rt-$major-dev"
if [ -n "$major" ] && ! installed "$runtime"; then
    if [ "$(id -u)" -eq 0 ]; then
        update_once
    fi
    if apt-cache show "$runtime" >/dev/null 2>&1; then
        install_missing "$runtime"
    fi
fi
