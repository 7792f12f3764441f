#!/usr/bin/env bash
# Fuzzes the state loader and the processing behind it with libFuzzer (clang, ASan + UBSan).
#
#   scripts/fuzz.sh SECONDS [state|process|both]     (default: both; SECONDS split 2:1)
#
# Builds into build-fuzz/ (VOSTREL_FUZZ_DIR), keeps a growing corpus there per target, seeded
# with tests/fuzz/seeds, the saved blocks of examples/*.xml and libFuzzer's mutations of them.
# A finding stops the run with a non-zero exit and leaves the input in build-fuzz/findings/.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VOSTREL_FUZZ_DIR:-$root/build-fuzz}"
jobs="${VOSTREL_JOBS:-$(nproc)}"
seconds="${1:-}"
which="${2:-both}"

if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -lt 1 ]; then
    echo "usage: scripts/fuzz.sh SECONDS [state|process|both]" >&2
    exit 2
fi
case "$which" in state | process | both) ;; *) echo "fuzz.sh: unknown target $which" >&2; exit 2 ;; esac
command -v clang++ >/dev/null || { echo "fuzz.sh: needs clang (scripts/install-deps.sh)" >&2; exit 2; }

export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}"
export CCACHE_NOHASHDIR=1
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVOSTREL_FUZZ=ON -DVOSTREL_BUILD_TESTS=OFF -DVOSTREL_BUILD_BENCH=OFF >/dev/null

# A saved block: "VC2!", the text's length (32-bit little-endian), the text, a zero byte.
wrap() {
    local size
    size=$(stat -c %s "$1")
    printf 'VC2!'
    printf "$(printf '\\%03o\\%03o\\%03o\\%03o' $((size & 255)) $((size >> 8 & 255)) $((size >> 16 & 255)) $((size >> 24 & 255)))"
    cat "$1"
    printf '\0'
}

run() {
    local name="$1" secs="$2"
    local target="vostrel_fuzz_$name" corpus="$build/corpus/$name" findings="$build/findings/$name"
    cmake --build "$build" -j "$jobs" --target "$target" >/dev/null
    mkdir -p "$corpus" "$findings"
    cp -n "$root"/tests/fuzz/seeds/*.bin "$corpus"/
    for xml in "$root"/examples/*.xml; do
        wrap "$xml" >"$corpus/example-$(basename "$xml" .xml).bin"
    done

    echo "== $target for $secs s"
    local log="$build/$name.log" status=0
    # A processor needs a few hundred MB; ASan doubles that.
    ASAN_OPTIONS="detect_leaks=0:${ASAN_OPTIONS:-}" "$build/tests/fuzz/$target" "$corpus" \
        -dict="$root/tests/fuzz/state.dict" -max_total_time="$secs" -max_len=8192 -timeout=60 -detect_leaks=0 \
        -rss_limit_mb=6144 -print_final_stats=1 -artifact_prefix="$findings/" >"$log" 2>&1 || status=$?
    grep -E "^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)" "$log" | sed 's/^/   /' || true
    echo "   corpus: $(find "$corpus" -type f | wc -l) inputs"
    if [ "$status" -ne 0 ]; then
        echo "fuzz.sh: $target found a fault (exit $status); log $log, input in $findings" >&2
        grep -E "^\*\*\*|ERROR: |SUMMARY: |runtime error" "$log" | head -5 >&2 || true
        return 1
    fi
}

case "$which" in
    state) run state "$seconds" ;;
    process) run process "$seconds" ;;
    both)
        run state $((seconds * 2 / 3 > 0 ? seconds * 2 / 3 : 1))
        run process $((seconds / 3 > 0 ? seconds / 3 : 1))
        ;;
esac
