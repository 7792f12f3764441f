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

# Sanitizer stage: the unit, golden-output and VST3-hosting tests once more, with everything (JUCE,
# the bundle, the tests) built with AddressSanitizer and UndefinedBehaviorSanitizer in a folder of
# its own; any report fails the test that made it.
asan="${VOSTREL_ASAN_DIR:-$root/build-asan}"
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}" CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}" CCACHE_NOHASHDIR=1
cmake -S "$root" -B "$asan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOSTREL_SANITIZE=ON -DVOSTREL_BUILD_BENCH=OFF >/dev/null
cmake --build "$asan" -j "${VOSTREL_JOBS:-$(nproc)}" --target vostrel_tests vostrel_golden_tests vostrel_host_tests vostrel_host_abuse_tests
(cd "$asan" && ctest --output-on-failure -R '^(unit|golden|host|host_abuse)$')

# Fuzz smoke: a minute of libFuzzer on the state loader and the processing behind it.
bash "$root/scripts/fuzz.sh" 60
