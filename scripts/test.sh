#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test with CTest.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VOSTREL_BUILD_DIR:-$root/build}"

bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh"
# CTest runs the editor window test (a real X window) under `xvfb-run -a`, so no display is needed.
cd "$build"
ctest --output-on-failure -j "${VOSTREL_JOBS:-$(nproc)}"
