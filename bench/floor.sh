#!/usr/bin/env bash
# The strip on the desk EQ against the bare-FFT floor of its routed filter: 30 s of stereo pink noise
# at 48 kHz, for host blocks of 512 and 64.
#   bench/floor.sh [RUNS]        (default 5 alternated runs of each per block size)
# Environment: VOSTREL_BUILD_DIR (default build/), BENCH_SECONDS (30), FLOOR_TAPS (627) and
#              FLOOR_PARTITION (512): the desk EQ's routed filter and the partition the strip picks
#              for it (627 taps with 516 samples of input known ahead, FLOOR_AHEAD).
# The strip's time is vostrel-render's own timing of its blocks (--raw, editor closed); the floor's is
# vostrel-fft-floor's timing of its convolution loop, the fastest of 3 runs per process; between the
# two, the strip's own kernel (vostrel-fft-floor --paired: PairedFir fed through rings, nothing else
# of the strip). The three alternate, each block size's set in turn, and the figure is the fastest of
# all runs of each: on a shared machine the fastest run is the least disturbed. Prints per block size
# the minima in ms and the ratios strip / floor and kernel / floor.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VOSTREL_BUILD_DIR:-$root/build}
runs=${1:-5}
seconds=${BENCH_SECONDS:-30}
taps=${FLOOR_TAPS:-627}
partition=${FLOOR_PARTITION:-512}
ahead=${FLOOR_AHEAD:-516}
case "$runs" in ''|*[!0-9]*) echo "floor: RUNS must be a whole number" >&2; exit 2;; esac
[ "$runs" -ge 1 ] || { echo "floor: RUNS must be at least 1" >&2; exit 2; }

render=$build/tools/vostrel-render
floor=$build/bench/vostrel-fft-floor
VOSTREL_BUILD_DIR=$build bash "$root/scripts/build.sh" vostrel-render vostrel-fft-floor >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
gcc -O2 -o "$work/pink-noise" "$root/bench/tools/pink-noise.c"
"$work/pink-noise" "$work/in.wav" 48000 2 "$seconds" 1

processing() { sed -n 's/^ *processing \([0-9.]*\) s.*/\1/p'; }
strip_time() { # BLOCK
  "$render" --raw --no-editor --quiet --state "$root/examples/desk-eq.xml" --block "$1" \
    "$work/in.wav" "$work/out.wav" | processing
}
floor_time() { # BLOCK
  "$floor" --taps "$taps" --partition "$partition" --block "$1" --seconds "$seconds" --runs 3 | processing
}
kernel_time() { # BLOCK
  "$floor" --paired --taps "$taps" --ahead "$ahead" --block "$1" --seconds "$seconds" --runs 3 | processing
}
smallest() { printf '%s\n' "$@" | sort -g | head -1; }

declare -A strips floors kernels
for ((r = 1; r <= runs; r++)); do
  for b in 512 64; do
    # The order turns round every run, so a slow spell weighs on all alike.
    if ((r % 2)); then
      s=$(strip_time "$b"); k=$(kernel_time "$b"); f=$(floor_time "$b")
    else
      f=$(floor_time "$b"); k=$(kernel_time "$b"); s=$(strip_time "$b")
    fi
    [ -n "$s" ] && [ -n "$k" ] && [ -n "$f" ] || { echo "floor: no timing for block $b (run $r)" >&2; exit 1; }
    strips[$b]+="$s "
    kernels[$b]+="$k "
    floors[$b]+="$f "
  done
done

printf 'desk EQ against the bare-FFT floor (%d taps, partition %d), %s s stereo pink noise at 48 kHz, min of %d runs\n' \
  "$taps" "$partition" "$seconds" "$runs"
printf '%6s %10s %10s %10s %12s %12s\n' block "strip ms" "kernel ms" "floor ms" "strip/floor" "kernel/floor"
for b in 512 64; do
  s=$(smallest ${strips[$b]})
  k=$(smallest ${kernels[$b]})
  f=$(smallest ${floors[$b]})
  awk -v b="$b" -v s="$s" -v k="$k" -v f="$f" 'BEGIN {
    printf "%6d %10.3f %10.3f %10.3f %12.2f %12.2f\n", b, s * 1000, k * 1000, f * 1000, (f > 0 ? s / f : 0), (f > 0 ? k / f : 0) }'
done
