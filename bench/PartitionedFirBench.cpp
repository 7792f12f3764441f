// One FIR stage's convolution in the block path: the partitioned form (head applied directly, tail
// through FFTs) against the folded direct form the per-sample chain uses, for filter lengths from
// a high shelf to the lowest bell at 192 kHz, in runs of 512 and 64 samples. Time per sample.
// `paired`: two channels through one filter of 2H + 1 taps as one complex signal, with the input
// known 1023 samples ahead (as the routed chain reads it); time per channel and sample.

#include <benchmark/benchmark.h>

#include "dsp/FirStage.h"
#include "dsp/PairedFir.h"
#include "dsp/PartitionedFir.h"

#include <cstdlib>
#include <random>
#include <vector>

namespace
{
constexpr int ringSize = 46273;

struct Setup
{
    explicit Setup (int H) : taps ((size_t) H + 1), ring ((size_t) ringSize), conv (4096)
    {
        std::mt19937 rng (3);
        std::uniform_real_distribution<float> u (-0.5f, 0.5f);
        for (auto& t : taps)
            t = u (rng) * 0.01f;
        for (auto& x : ring)
            x = u (rng);
    }
    std::vector<float> taps, ring, conv;
};

void partitioned (benchmark::State& state)
{
    const int H = (int) state.range (0), run = (int) state.range (1);
    Setup s (H);
    vostrel::PartitionedFir fir;
    fir.allocate (1, H);
    fir.setFilter (s.taps.data(), H, run);
    fir.rebuild (0, s.ring.data(), ringSize, ringSize - 1, -1);
    long long time = 0;
    int write = 0;
    for (auto _ : state)
    {
        fir.process (0, s.ring.data(), ringSize, write, time, run, s.conv.data());
        time += run;
        write = (write + run) % ringSize;
        benchmark::DoNotOptimize (s.conv[0]);
    }
    state.SetItemsProcessed (state.iterations() * run);
}

void paired (benchmark::State& state)
{
    const int H = (int) state.range (0), run = (int) state.range (1);
    const int L = 2 * H + 1, ahead = 1023;
    Setup s (H), t (H);
    std::vector<float> g ((size_t) L);
    for (int n = 0; n < L; ++n)
        g[(size_t) n] = s.taps[(size_t) std::abs (n - H)];
    vostrel::PairedFir fir;
    fir.allocate (1, L);
    if (! fir.setTaps (g.data(), L, ahead))
    {
        state.SkipWithError ("too short for the paired form");
        return;
    }
    fir.rebuild (0, s.ring.data(), t.ring.data(), ringSize, ringSize - 1 - ahead, -1);
    long long time = 0;
    int write = ringSize - ahead;
    for (auto _ : state)
    {
        fir.process (0, s.ring.data(), t.ring.data(), ringSize, write, time, run, s.conv.data(), t.conv.data());
        time += run;
        write = (write + run) % ringSize;
        benchmark::DoNotOptimize (s.conv[0]);
    }
    state.SetItemsProcessed (state.iterations() * run * 2);
}

void folded (benchmark::State& state)
{
    const int H = (int) state.range (0), run = (int) state.range (1);
    Setup s (H);
    int write = 2 * H;
    for (auto _ : state)
    {
        for (int i = 0; i < run; ++i)
        {
            const int w = (write + i) % ringSize;
            const int m = w - H < 0 ? w - H + ringSize : w - H;
            s.conv[(size_t) i] = vostrel::firConvolve (s.ring.data(), s.taps.data(), H, m, ringSize);
        }
        write = (write + run) % ringSize;
        benchmark::DoNotOptimize (s.conv[0]);
    }
    state.SetItemsProcessed (state.iterations() * run);
}

void lengths (benchmark::internal::Benchmark* b)
{
    // HIGH shelf 10 kHz, HIGHMID bell 3 kHz, LOWMID bell 400 Hz, LOW shelf 100 Hz at 48 kHz; LOW bell
    // at 20 Hz at 192 kHz; LOWMID bell 400 Hz and LOW shelf 100 Hz at 192 kHz.
    for (int H : {2, 11, 85, 240, 339, 960, 6789})
        for (int run : {512, 64})
            b->Args ({H, run});
}
} // namespace

BENCHMARK (partitioned)->Apply (lengths);
BENCHMARK (paired)->Apply (lengths);
BENCHMARK (folded)->Apply (lengths);
