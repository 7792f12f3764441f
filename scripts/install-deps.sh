#!/usr/bin/env bash
# Installs the Debian packages the build, the tools and the tests need. Quiet and quick when
# everything is already there.
set -euo pipefail

packages=(
    build-essential cmake pkg-config ccache
    juce-modules-source juce-tools
    libgtest-dev libbenchmark-dev libfftw3-dev
    libflac-dev libvorbis-dev libogg-dev libpng-dev libjpeg-dev libfreetype-dev libasound2-dev
    fonts-dejavu-core xvfb xauth
    # Fuzzing (libFuzzer, clang's sanitizer runtimes) and symbolised sanitizer reports.
    clang libclang-rt-14-dev llvm
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
