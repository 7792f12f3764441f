#!/usr/bin/env bash
# Measures FFTW plans for the convolution's transform lengths on this machine and writes them to
# Resources/fftw-wisdom.txt, which the build compiles into the plug-in. Run it on the kind of
# machine the plug-in ships for; the plug-in plans from the committed file only, so renders stay
# the same on every run, and falls back to estimated plans where the file's plans cannot run.
#   scripts/make-fftw-wisdom.sh [--fresh]   (--fresh: measure every plan anew)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
g++ -O2 -o "$work/make_fftw_wisdom" "$root/tools/wisdom/make_fftw_wisdom.cpp" -lfftw3f
# Plans already kept stay as they are; only missing transforms are measured.
kept="$root/Resources/fftw-wisdom.txt"
if [ -s "$kept" ] && [ "${1:-}" != "--fresh" ]; then
    "$work/make_fftw_wisdom" "$kept" >"$work/wisdom.txt"
else
    "$work/make_fftw_wisdom" >"$work/wisdom.txt"
fi
mv "$work/wisdom.txt" "$root/Resources/fftw-wisdom.txt"
echo "wrote Resources/fftw-wisdom.txt"
