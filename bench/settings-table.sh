#!/usr/bin/env bash
# Processing time of the strip for every kind of setting, against the desk EQ, on 30 s of stereo
# pink noise at 48 kHz in blocks of 512, through vostrel-render --raw.
#   bench/settings-table.sh [RUNS]        (default 5 runs per case, paired with a run of the desk EQ)
# Environment: VOSTREL_BUILD_DIR (default build/), BENCH_SECONDS (default 30), BENCH_BLOCK (512),
#              BENCH_RANDOM (random settings, default 6; fixed seeds 1 ... N).
# Cases: the construction values (no state) with the editor closed and open, each examples/*.xml with
# the editor open and closed, the hum clean-up with EPA on, and random settings (made with --set through the open editor and
# saved, then loaded with the editor open and closed). One line per case: the fastest and the
# median processing time per audio second (the render's own wall-clock timing of the strip's blocks,
# one thread), and the fastest run's ratio to the fastest of the desk EQ runs paired with the case's
# (the desk EQ with the editor open); last "worst ratio R (case)".
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VOSTREL_BUILD_DIR:-$root/build}
runs=${1:-5}
seconds=${BENCH_SECONDS:-30}
block=${BENCH_BLOCK:-512}
randoms=${BENCH_RANDOM:-6}
case "$runs" in ''|*[!0-9]*) echo "settings-table: RUNS must be a whole number" >&2; exit 2;; esac
[ "$runs" -ge 1 ] || { echo "settings-table: RUNS must be at least 1" >&2; exit 2; }
case "$randoms" in ''|*[!0-9]*) echo "settings-table: BENCH_RANDOM must be a whole number" >&2; exit 2;; esac

render=$build/tools/vostrel-render
VOSTREL_BUILD_DIR=$build bash "$root/scripts/build.sh" vostrel-render >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
gcc -O2 -o "$work/pink-noise" "$root/bench/tools/pink-noise.c"
"$work/pink-noise" "$work/in.wav" 48000 2 "$seconds" 1
"$work/pink-noise" "$work/short.wav" 48000 2 0.2 2

# Random settings: every control the sound depends on, drawn from its range (frequencies evenly in
# log scale), as parameter texts; the hum eraser stays off (the hum clean-up example has it).
random_sets() { # SEED
  awk -v seed="$1" 'BEGIN {
    srand(seed)
    lin = "INPUTLVL 0.5 2|PHASE -180 180|SUBLVL 0 100|QFACTOR 0 1|LOWQ 0 1|LOWMIDQ 0 1|HIGHMIDQ 0 1|HIGHQ 0 1|LOWPASSQ 0 1|COMPMIX 0 1|RATIO 1 20|ATTACK 0.1 53|RELEASE 1 500|BALANCE 0 100|MASTER 0.3 1.4|NG_ATTACK 0.03 53|NG_HOLD 0.03 500|NG_RELEASE 0.03 500|NG_LOOK_AHEAD 0.03 100|NG_RATIO 1 10"
    logs = "CROSSOVER 20 200|LOWF 20 200|LOWMIDF 100 1000|HIGHMIDF 1000 10000|HIGHF 2000 20000|LOWPASS 200 20000|THRESHOLD 0.01 1|NG_THRESHOLD 0.001 0.1"
    gains = "LG|LOWMIDG|HIGHMIDG|HG"
    bools = "EPA|INVERT|LOWBELL|LOWMIDBELL|HIGHMIDBELL|HIGHBELL|LOWPASSIN|AUTO|OUTCOMPRESSOR|KNEE|NOISEGATE|NG_LOG|BYPASS_CROSSOVER"
    n = split(lin, a, "|"); for (i = 1; i <= n; i++) { split(a[i], f, " "); printf "--set\n%s=%.4f\n", f[1], f[2] + rand() * (f[3] - f[2]) }
    n = split(logs, a, "|"); for (i = 1; i <= n; i++) { split(a[i], f, " "); printf "--set\n%s=%.6g\n", f[1], f[2] * exp(rand() * log(f[3] / f[2])) }
    n = split(gains, a, "|"); for (i = 1; i <= n; i++) printf "--set\n%s=%.4f\n", a[i], (rand() < 0.25) ? 1 : 0.25 * exp(rand() * log(16))
    n = split(bools, a, "|"); for (i = 1; i <= n; i++) printf "--set\n%s=%s\n", a[i], (rand() < 0.5) ? "on" : "off"
    printf "--set\nWINDOWS=%d\n", 1 + int(rand() * 25)
  }'
}

# name | state file or empty | editor (open/closed)
desk=$root/examples/desk-eq.xml
cases=("construction values, editor closed||closed" "construction values, editor open||open")
for x in "$root"/examples/*.xml; do
  n=$(basename "$x" .xml)
  cases+=("$n, editor open|$x|open" "$n, editor closed|$x|closed")
done
# The hum clean-up with the eraser's phase tracking (EPA) on, its parameter's default: on noise the
# tracking follows no hum, and its phase moves at most of the samples it compares.
sed -e 's/ EPA="0"/ EPA="1"/' -e 's/<PARAM id="EPA" value="0.0"\/>/<PARAM id="EPA" value="1.0"\/>/' \
  "$root/examples/hum-cleanup.xml" >"$work/hum-epa.xml"
grep -q ' EPA="1"' "$work/hum-epa.xml" || { echo "settings-table: could not switch EPA on in hum-cleanup.xml" >&2; exit 1; }
cases+=("hum-cleanup with EPA, editor open|$work/hum-epa.xml|open" "hum-cleanup with EPA, editor closed|$work/hum-epa.xml|closed")
for ((s = 1; s <= randoms; s++)); do
  mapfile -t sets < <(random_sets "$s")
  "$render" --quiet "${sets[@]}" --save-state "$work/random-$s.xml" "$work/short.wav" "$work/short-out.wav" >/dev/null
  cases+=("random $s, editor open|$work/random-$s.xml|open" "random $s, editor closed|$work/random-$s.xml|closed")
done

time_of() { # STATE EDITOR: processing seconds
  local args=(--quiet --raw --block "$block")
  [ -n "$1" ] && args+=(--state "$1")
  [ "$2" = closed ] && args+=(--no-editor)
  "$render" "${args[@]}" "$work/in.wav" "$work/out.wav" | sed -n 's/^ *processing \([0-9.]*\) s.*/\1/p'
}
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

declare -A times desks
for ((r = 1; r <= runs; r++)); do
  for i in "${!cases[@]}"; do
    IFS='|' read -r name state editor <<<"${cases[$i]}"
    # Which of the pair goes first alternates, so a warm-up or a slow spell weighs on both alike.
    if ((r % 2)); then
      d=$(time_of "$desk" open)
      t=$(time_of "$state" "$editor")
    else
      t=$(time_of "$state" "$editor")
      d=$(time_of "$desk" open)
    fi
    [ -n "$d" ] && [ -n "$t" ] || { echo "settings-table: no timing for '$name' (run $r)" >&2; exit 1; }
    times[$i]+="$t "
    desks[$i]+="$d "
  done
done

# The fastest run is the one least disturbed by the rest of the machine: the ratio is the case's
# fastest run over the fastest of the desk EQ runs paired with it.
printf '%-40s %9s %9s %9s\n' "setting ($seconds s stereo pink noise, 48 kHz / $block)" "ms/s min" "median" "/ desk EQ"
worst=0 worstName=
for i in "${!cases[@]}"; do
  IFS='|' read -r name state editor <<<"${cases[$i]}"
  tmin=$(printf '%s\n' ${times[$i]} | sort -g | head -1)
  tmed=$(printf '%s\n' ${times[$i]} | median)
  dmin=$(printf '%s\n' ${desks[$i]} | sort -g | head -1)
  q=$(awk -v t="$tmin" -v d="$dmin" 'BEGIN { printf "%.2f", t / d }')
  printf '%-40s %9.3f %9.3f %9s\n' "$name" "$(awk -v t="$tmin" -v s="$seconds" 'BEGIN { print t / s * 1000 }')" \
    "$(awk -v t="$tmed" -v s="$seconds" 'BEGIN { print t / s * 1000 }')" "$q"
  if awk -v a="$q" -v b="$worst" 'BEGIN { exit !(a > b) }'; then worst=$q worstName=$name; fi
done
printf 'worst ratio %s (%s)\n' "$worst" "$worstName"
