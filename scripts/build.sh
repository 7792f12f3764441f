#!/usr/bin/env bash
# Configures and builds the project (Release) into build/; extra arguments name targets.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VOSTREL_BUILD_DIR:-$root/build}"
jobs="${VOSTREL_JOBS:-$(nproc)}"

export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
# Paths inside the checkout are hashed relative to it, so clones in other folders share the cache.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}"
export CCACHE_NOHASHDIR=1
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
if [ $# -gt 0 ]; then
    for target in "$@"; do
        cmake --build "$build" -j "$jobs" --target "$target"
    done
else
    cmake --build "$build" -j "$jobs"
fi
