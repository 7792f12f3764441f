#!/usr/bin/env bash
# Vostrel against the linear-phase peer equaliser (LSP Parametric Equalizer x16 Stereo in FIR mode,
# same band set, run by peer-lsp.sh), processing time only, on 30 s of pink noise.
#   bench/compare-peer.sh [RUNS]          (default 5 runs per side and case, alternating)
# Environment: VOSTREL_BUILD_DIR (default build/), BENCH_SECONDS (default 30),
#              PEER_LSP (path of peer-lsp.sh; default ../shared/bench/peer-lsp.sh beside the checkout).
# Cases: the desk EQ (examples/desk-eq.xml) at 48 kHz in blocks of 512 and 64, at 192 kHz with the
# state saved at 192 kHz, the drum-bus compressor preset against the peer's desk EQ, 7.1.2
# (compared per channel), and the desk EQ against the peer's minimum-phase IIR mode (PEER_MODE=0).
# One line per case with both medians and the ratio Vostrel / peer (the median of the paired runs'
# ratios), the heap and resident memory of one stereo instance, and last "worst ratio R".
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VOSTREL_BUILD_DIR:-$root/build}
runs=${1:-5}
seconds=${BENCH_SECONDS:-30}

peer=${PEER_LSP:-}
if [ -z "$peer" ]; then
  for candidate in "$root/../shared/bench/peer-lsp.sh" "$root/../../shared/bench/peer-lsp.sh"; do
    [ -f "$candidate" ] && peer=$candidate && break
  done
fi
[ -n "$peer" ] && [ -f "$peer" ] || { echo "compare-peer: peer-lsp.sh not found (set PEER_LSP)" >&2; exit 2; }
case "$runs" in ''|*[!0-9]*) echo "compare-peer: RUNS must be a whole number" >&2; exit 2;; esac
[ "$runs" -ge 1 ] || { echo "compare-peer: RUNS must be at least 1" >&2; exit 2; }

render=$build/tools/vostrel-render
heap=$build/bench/vostrel-heap
# Up to date with the checkout (quick when nothing changed).
VOSTREL_BUILD_DIR=$build bash "$root/scripts/build.sh" vostrel-render vostrel-heap >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Test files: independent pink noise per channel.
gcc -O2 -o "$work/pink-noise" "$root/bench/tools/pink-noise.c"
"$work/pink-noise" "$work/stereo-48k.wav" 48000 2 "$seconds" 1
"$work/pink-noise" "$work/stereo-192k.wav" 192000 2 "$seconds" 2
"$work/pink-noise" "$work/7.1.2-48k.wav" 48000 10 "$seconds" 3

# The desk EQ as a host saves it at 192 kHz: the document's SampleRate is the rate its filters are
# designed for, whatever order the tool loads the state and prepares the strip in.
sed 's/SampleRate="[^"]*"/SampleRate="192000.0"/' "$root/examples/desk-eq.xml" >"$work/desk-eq-192k.xml"
grep -q 'SampleRate="192000.0"' "$work/desk-eq-192k.xml" ||
  { echo "compare-peer: examples/desk-eq.xml has no SampleRate attribute" >&2; exit 1; }

vostrel_time() { # FILE BLOCK STATE: the render's processing time, in microsecond steps
  "$render" --quiet --block "$2" --state "$3" "$1" "$work/out.wav" |
    sed -n 's/^ *processing \([0-9.]*\) s.*/\1/p'
}
peer_time() { # FILE BLOCK MODE (1 FIR, 0 minimum-phase IIR)
  PEER_MODE=$3 bash "$peer" "$1" "$2" 2>/dev/null | sed -n 's/.*dsp_time=\([0-9.]*\).*/\1/p'
}
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# name | Vostrel file | block | state | peer file | peer block | Vostrel channels per peer channel | peer mode
cases=(
  "desk EQ 48 kHz / 512|stereo-48k.wav|512|$root/examples/desk-eq.xml|stereo-48k.wav|512|1|1"
  "desk EQ 48 kHz / 64|stereo-48k.wav|64|$root/examples/desk-eq.xml|stereo-48k.wav|64|1|1"
  "desk EQ 192 kHz / 512|stereo-192k.wav|512|$work/desk-eq-192k.xml|stereo-192k.wav|512|1|1"
  "drum-bus compressor 48 kHz / 512 (peer: desk EQ)|stereo-48k.wav|512|$root/examples/drum-bus.xml|stereo-48k.wav|512|1|1"
  "desk EQ 7.1.2 48 kHz / 512, per channel|7.1.2-48k.wav|512|$root/examples/desk-eq.xml|stereo-48k.wav|512|5|1"
  "desk EQ 48 kHz / 512 (peer: minimum-phase IIR mode)|stereo-48k.wav|512|$root/examples/desk-eq.xml|stereo-48k.wav|512|1|0"
)

declare -A vtimes ptimes
for ((r = 1; r <= runs; r++)); do
  for i in "${!cases[@]}"; do
    IFS='|' read -r name vfile block state pfile pblock scale mode <<<"${cases[$i]}"
    v=$(vostrel_time "$work/$vfile" "$block" "$state")
    p=$(peer_time "$work/$pfile" "$pblock" "$mode")
    [ -n "$v" ] && [ -n "$p" ] || { echo "compare-peer: no timing for '$name' (run $r)" >&2; exit 1; }
    vtimes[$i]+="$v "
    ptimes[$i]+="$p "
  done
done

worst=0
for i in "${!cases[@]}"; do
  IFS='|' read -r name vfile block state pfile pblock scale mode <<<"${cases[$i]}"
  vm=$(printf '%s\n' ${vtimes[$i]} | median)
  pm=$(printf '%s\n' ${ptimes[$i]} | median)
  # The ratio is the median of the runs' own ratios: each pair ran back to back, so a slow spell
  # of the machine weighs on both sides of a pair alike.
  read -r -a vs <<<"${vtimes[$i]}"
  read -r -a ps <<<"${ptimes[$i]}"
  ratio=$(for ((k = 0; k < ${#vs[@]}; k++)); do
            awk -v v="${vs[$k]}" -v p="${ps[$k]}" -v s="$scale" 'BEGIN { printf "%.6f\n", (v / s) / p }'
          done | median | awk '{ printf "%.2f", $1 }')
  if [ "$scale" = 1 ]; then
    printf '%s: Vostrel %.6f s, peer %.4f s, ratio %s\n' "$name" "$vm" "$pm" "$ratio"
  else
    printf '%s: Vostrel %.6f s for 10 channels, peer %.4f s for 2, ratio %s\n' "$name" "$vm" "$pm" "$ratio"
  fi
  worst=$(awk -v a="$worst" -v b="$ratio" 'BEGIN { print (b > a) ? b : a }')
done

heapReport=$("$heap" 48000 "$root/examples/desk-eq.xml")
read -r instance shared < <(sed -n 's/^heap instance=\([0-9]*\) shared=\([0-9-]*\).*/\1 \2/p' <<<"$heapReport")
resident=$(sed -n 's/^resident instance=\([0-9]*\).*/\1/p' <<<"$heapReport")
awk -v i="$instance" -v s="$shared" -v r="$resident" \
  'BEGIN { printf "one stereo instance at 48 kHz: heap %.2f MiB (plus %.2f MiB shared by all instances), resident after 10 s %.2f MiB\n", i / 1048576, s / 1048576, r / 1048576 }'
echo "worst ratio $worst"
