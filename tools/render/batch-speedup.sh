#!/usr/bin/env bash
# Measures the batch speed-up of --jobs 2 over --jobs 1: renders the same files through the hum
# clean-up setting, alternating the two, and prints every wall and CPU time and the median ratio.
# On a loaded machine the CPU times show whether the cores were free to use.
# usage: tools/render/batch-speedup.sh [FILES] [SECONDS] [ROUNDS]   (defaults 8, 30, 5)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${VOSTREL_BUILD_DIR:-$root/build}"
files="${1:-8}" seconds="${2:-30}" rounds="${3:-5}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/in" "$work/out1" "$work/out2"
for i in $(seq 1 "$files"); do
    "$build/tools/vostrel-demo-signal" "$work/in/take$i.wav" "$seconds" >/dev/null
done

run() { # jobs outdir -> "wall cpu" seconds (cpu: user + system of the render and its workers)
    local TIMEFORMAT='%R %U %S' t
    t=$( { time "$build/tools/vostrel-render" --quiet --jobs "$1" --state "$root/examples/hum-cleanup.xml" \
        --out-dir "$2" "$work/in" >/dev/null; } 2>&1 )
    awk '{printf "%s %s", $1, $2 + $3}' <<<"$t"
}

ones=() twos=()
for r in $(seq 1 "$rounds"); do
    read -r one cpu1 <<<"$(run 1 "$work/out1")"
    read -r two cpu2 <<<"$(run 2 "$work/out2")"
    ones+=("$one"); twos+=("$two")
    printf 'round %d: --jobs 1 %.2f s (cpu %.2f s), --jobs 2 %.2f s (cpu %.2f s), speed-up %.2fx\n' \
        "$r" "$one" "$cpu1" "$two" "$cpu2" "$(awk -v a="$one" -v b="$two" 'BEGIN {print a / b}')"
done
cmp -s <(cd "$work/out1" && cat ./*) <(cd "$work/out2" && cat ./*) && echo "outputs identical" || echo "OUTPUTS DIFFER"
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }
m1=$(median "${ones[@]}"); m2=$(median "${twos[@]}")
printf 'median: --jobs 1 %.2f s, --jobs 2 %.2f s, speed-up %.2fx (%d files of %d s)\n' "$m1" "$m2" "$(awk -v a="$m1" -v b="$m2" 'BEGIN {print a / b}')" "$files" "$seconds"
