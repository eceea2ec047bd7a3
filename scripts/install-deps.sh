#!/bin/sh
# Installs the Debian 12 packages the project needs, only those missing.
# Usage: scripts/install-deps.sh   (as root, or with sudo available)
set -eu

# Build, test and benchmark tools and the system libraries the library links.
PACKAGES="
build-essential cmake pkg-config git python3 clang libclang-rt-14-dev
zlib1g-dev libgtest-dev libgmock-dev libbenchmark-dev
libjpeg62-turbo-dev libpng-dev libfreetype-dev fonts-liberation fonts-dejavu-core
libsdl2-dev libcurl4-openssl-dev libfluidsynth-dev fluid-soundfont-gm libopencore-amrnb-dev
libcairo2-dev liblua5.4-dev libmpg123-dev
"

missing=""
for package in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $package"
    fi
done
if [ -z "$missing" ]; then
    echo "install-deps: all packages present"
    exit 0
fi
echo "install-deps: installing$missing"
if [ "$(id -u)" -eq 0 ]; then
    SUDO=""
else
    SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
# shellcheck disable=SC2086
$SUDO apt-get install -y -q --no-install-recommends $missing
