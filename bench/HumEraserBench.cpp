// Hum eraser: the learning (a one-off search on the audio thread) against the plain one-candidate-
// at-a-time search, and the per-sample erase and gate paths.
#include <benchmark/benchmark.h>

#include "../tests/support/NaiveHumSearch.h"
#include "dsp/GateExpander.h"
#include "dsp/HumEraser.h"

#include <cmath>
#include <memory>
#include <random>
#include <vector>
#include <algorithm>

namespace
{
constexpr double rate = 48000.0;
constexpr int ringSize = 7200; // the 48 kHz ring with the filters skipped
constexpr int writeIndex = 3000;

enum class Content
{
    noise, // nothing repeats: almost every candidate is scored in full (worst case)
    hum    // 50 Hz hum with a little noise: once a multiple of the period matched, the quick score
           // rejects most candidates
};

struct Rig
{
    std::unique_ptr<ChannelRing> ring = std::make_unique<ChannelRing>();
    std::unique_ptr<HumEraser> eraser = std::make_unique<HumEraser>();
    float current[HumEraser::numChannels] = {};
    const float* input[HumEraser::numChannels] = {};

    Rig (int channels, Content content)
    {
        std::minstd_rand gen (7);
        std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
        for (int c = 0; c < channels; ++c)
        {
            for (int i = 0; i < ringSize; ++i)
            {
                const double t = (double) (i - writeIndex);
                const float hum = (float) (0.3 * std::sin (6.283185307179586 * 50.0 * t / rate + c));
                (*ring) (c, i) = content == Content::noise ? noise (gen) : hum + 0.02f * noise (gen);
            }
            // learn() writes the current sample here and once more behind it; keep the ring as it is.
            current[c] = (*ring) (c, writeIndex);
            (*ring) (c, writeIndex + 1) = current[c];
            input[c] = &current[c];
        }
    }
};

void learning (benchmark::State& state)
{
    const int channels = (int) state.range (0);
    Rig rig (channels, (Content) state.range (1));
    for (auto _ : state)
    {
        rig.eraser->learn (*rig.ring, rig.input, channels, 0, 1, writeIndex, ringSize, 40, rate);
        benchmark::DoNotOptimize (rig.eraser->humPeriod[0]);
    }
    state.counters["period"] = rig.eraser->humPeriod[0];
    state.counters["perChannel"] = benchmark::Counter ((double) channels,
                                                       benchmark::Counter::kIsIterationInvariantRate
                                                           | benchmark::Counter::kInvert);
}

void learningPlainBaseline (benchmark::State& state)
{
    Rig rig (1, (Content) state.range (0));
    for (auto _ : state)
    {
        NaiveHumSearch search (rig.ring->channel (0), ringSize, writeIndex, 4800, 24);
        benchmark::DoNotOptimize (search.period);
    }
    state.counters["perChannel"] = benchmark::Counter (1.0, benchmark::Counter::kIsIterationInvariantRate
                                                                | benchmark::Counter::kInvert);
}

// One second of erasing at 48 kHz for two channels, with or without phase tracking.
void erasing (benchmark::State& state)
{
    const bool track = state.range (0) != 0;
    Rig rig (2, Content::hum);
    rig.eraser->learn (*rig.ring, rig.input, 2, 0, 1, writeIndex, ringSize, 50, rate);
    int read = writeIndex;
    for (auto _ : state)
    {
        float sum = 0.0f;
        for (int i = 0; i < 48000; ++i)
        {
            read = read == ringSize - 1 ? 0 : read + 1;
            for (int c = 0; c < 2; ++c)
                sum += rig.eraser->erase (*rig.ring, c, read, ringSize, track && (i & 1) != 0);
        }
        benchmark::DoNotOptimize (sum);
    }
    state.SetItemsProcessed (state.iterations() * 48000 * 2);
}

// The same second through eraseRun, in runs of 512 samples as the block path takes them.
void erasingRuns (benchmark::State& state)
{
    const bool track = state.range (0) != 0;
    Rig rig (2, Content::hum);
    rig.eraser->learn (*rig.ring, rig.input, 2, 0, 1, writeIndex, ringSize, 50, rate);
    std::vector<float> out (512);
    int read = writeIndex;
    long long time = 0;
    for (auto _ : state)
    {
        float sum = 0.0f;
        for (int i = 0; i < 48000; i += 512)
        {
            const int n = std::min (512, 48000 - i);
            for (int c = 0; c < 2; ++c)
            {
                rig.eraser->eraseRun (*rig.ring, c, read, ringSize, track, i, time, out.data(), n);
                sum += out[(size_t) n - 1];
            }
            read = (read + n) % ringSize;
            time += n;
        }
        benchmark::DoNotOptimize (sum);
    }
    state.SetItemsProcessed (state.iterations() * 48000 * 2);
    state.counters["settled"] = (double) rig.eraser->trackingCounts.settled;
    state.counters["summed"] = (double) rig.eraser->trackingCounts.summed;
    state.counters["fresh"] = (double) rig.eraser->trackingCounts.fresh;
}

struct GateRig
{
    std::unique_ptr<ChannelRing> dehum = std::make_unique<ChannelRing>();
    std::unique_ptr<ChannelRing> sidechain = std::make_unique<ChannelRing>();
    std::unique_ptr<GateExpander> stage = std::make_unique<GateExpander>();
    GateExpander::Settings s;

    explicit GateRig (bool expander)
    {
        // Noise that is on for 3000 samples, then off for 3000: mostly above the threshold while on,
        // with many short dips below it.
        std::minstd_rand gen (3);
        std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < ringSize; ++i)
                (*dehum) (c, i) = noise (gen) * (float) ((i / 3000) % 2);

        s.enabled = true;
        s.expanderMode = expander;
        s.gateThreshold = s.expThreshold = 0.1f;
        s.gateAttack = s.expAttack = 48.0f;
        s.gateHold = s.expHold = 480.0f;
        s.gateRelease = s.expRelease = 4800.0f;
        s.expRatio = 4.0f;
    }
};

// One second of the gate (or the expander) at 48 kHz for two channels, switching between above
// and below the threshold.
void gating (benchmark::State& state)
{
    GateRig rig (state.range (0) != 0);
    auto& dehum = rig.dehum;
    auto& sidechain = rig.sidechain;
    auto& stage = rig.stage;
    const auto& s = rig.s;

    int w = 0;
    for (auto _ : state)
    {
        float sum = 0.0f;
        for (int i = 0; i < 48000; ++i)
        {
            w = w == ringSize - 1 ? 0 : w + 1;
            stage->prepare (s);
            const int look = GateExpander::lookAheadRead (w, 48.0f, ringSize);
            for (int c = 0; c < 2; ++c)
                sum += stage->process (*dehum, *sidechain, c, w, w, look);
        }
        benchmark::DoNotOptimize (sum);
    }
    state.SetItemsProcessed (state.iterations() * 48000 * 2);
}

// The same second through processRun, in runs of 512 that stop where a ring position wraps.
void gatingRuns (benchmark::State& state)
{
    GateRig rig (state.range (0) != 0);
    std::vector<float> out (512);
    const int look = 48;
    int w = 0;
    for (auto _ : state)
    {
        float sum = 0.0f;
        for (int i = 0; i < 48000;)
        {
            const int l = w - look < 0 ? w - look + ringSize : w - look;
            const int n = std::min ({512, 48000 - i, ringSize - w, ringSize - l});
            rig.stage->prepare (rig.s);
            for (int c = 0; c < 2; ++c)
            {
                const float* dehum = rig.dehum->channel (c);
                rig.stage->processRun (c, dehum + w, rig.sidechain->channel (c) + w, dehum + l, out.data(), n);
                sum += out[(size_t) n - 1];
            }
            i += n;
            w = w + n == ringSize ? 0 : w + n;
        }
        benchmark::DoNotOptimize (sum);
    }
    state.SetItemsProcessed (state.iterations() * 48000 * 2);
}
} // namespace

BENCHMARK (learning)
    ->ArgNames ({"channels", "hum"})
    ->ArgsProduct ({{2, 10}, {(int) Content::noise, (int) Content::hum}})
    ->Unit (benchmark::kMillisecond);
BENCHMARK (learningPlainBaseline)->ArgNames ({"hum"})->Arg ((int) Content::noise)->Arg ((int) Content::hum)->Unit (benchmark::kMillisecond);
BENCHMARK (erasing)->ArgNames ({"epa"})->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond);
BENCHMARK (erasingRuns)->ArgNames ({"epa"})->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond);
BENCHMARK (gating)->ArgNames ({"expander"})->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond);
BENCHMARK (gatingRuns)->ArgNames ({"expander"})->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond);
