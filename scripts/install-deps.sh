#!/bin/sh
# Installs the Debian 12 packages the project needs, only those missing.
# Usage: scripts/install-deps.sh [--tests] [--fuzz]   (as root, or with sudo available)
#   no option  what the library and the vok tool need to build
#   --tests    also what the unit tests and the benchmarks need
#   --fuzz     also clang and its runtimes for the libFuzzer targets (-DVOK_FUZZ=ON)
set -eu

# The library: zlib, libjpeg-turbo (bitmaps), FreeType and fontconfig with
# Liberation and a CJK font (device text), SDL2 (window, input, audio),
# libcurl (downloads), FluidSynth with a General MIDI sound font and
# opencore-amrnb (ring tones). The vok tool: libpng for its pictures.
PACKAGES="build-essential cmake pkg-config zlib1g-dev libpng-dev libjpeg62-turbo-dev libfreetype-dev libfontconfig-dev fonts-liberation fonts-wqy-microhei libsdl2-dev libcurl4-openssl-dev libfluidsynth-dev timgm6mb-soundfont libopencore-amrnb-dev"
# Tests: GoogleTest, Python for the generated-tables check, libmpg123 as the
# reference MPEG audio decoder, Xvfb and xdotool to drive the viewer, curl
# as the download reference. Benchmarks: Google Benchmark and the references
# they measure against (cairo, Lua 5.4, libmpg123, libjpeg-turbo's own API).
TEST_PACKAGES="python3 libgtest-dev libmpg123-dev libbenchmark-dev libcairo2-dev liblua5.4-dev libturbojpeg0-dev xvfb xdotool x11-apps curl"
FUZZ_PACKAGES="clang libclang-rt-14-dev"

for option in "$@"; do
    case "$option" in
        --tests) PACKAGES="$PACKAGES $TEST_PACKAGES" ;;
        --fuzz) PACKAGES="$PACKAGES $FUZZ_PACKAGES" ;;
        -h|--help) sed -n '2,7s/^# \{0,1\}//p' "$0"; exit 0 ;;
        *) echo "install-deps: unknown option $option (expected --tests or --fuzz)" >&2; exit 2 ;;
    esac
done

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
