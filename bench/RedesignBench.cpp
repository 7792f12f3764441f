// The block in which a filter redesign happens: the design itself, the partition spectra and the
// spectra rebuilt from the rings for every channel, plus the block's own processing. The longest
// chain the controls allow (lowest corners, every stage on, longest look-ahead), alternating
// between two LOW corners so that every iteration redesigns. Real time needs it well inside a
// block's duration (5.3 ms is half of 512 samples at 48 kHz).

#include <benchmark/benchmark.h>

#include "PluginProcessor.h"

#include <chrono>
#include <memory>
#include <random>

namespace
{
void longestChain (VostrelAudioProcessor& p, double rate)
{
    p.CROSSOVER = CROSSOVER_RANGE.start;
    p.BYPASS_CROSSOVER = true;
    p.HIGHF = HIGHF_RANGE.start;
    p.HIGHMIDF = HIGHMIDF_RANGE.start;
    p.LOWMIDF = LOWMIDF_RANGE.start;
    p.LOWF = LOWF_RANGE.start;
    p.HG = p.HIGHMIDG = p.LOWMIDG = p.LG = 1.0f;
    p.HIGHBELL = p.HIGHMIDBELL = p.LOWMIDBELL = p.LOWBELL = true;
    p.LOWPASS = LOWPASS_RANGE.start;
    p.LOWPASSIN = true;
    p.WINDOWS = 9;
    p.NOISEGATE = true;
    p.lookAheadSamples = NG_LOOK_AHEAD_RANGE.end / 1000.0f * (float) rate;
    p.quarterPeriod = VostrelAudioProcessor::computeQuarterPeriod (rate, p.CROSSOVER);
    p.firDesignRequest = 2;
}

/** A stereo or 7.1.2 strip prepared at `rate` in blocks of 512, with a block of noise to feed it. */
struct BenchStrip
{
    BenchStrip (double rate, int numChannels) : channels (numChannels), buffer (numChannels, block)
    {
        using Set = juce::AudioChannelSet;
        const Set set = channels == 10 ? Set::create7point1point2() : Set::stereo();
        p->activeChannelCount = channels;
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.inputBuses.add (Set::disabled());
        layout.outputBuses.add (set);
        accepted = p->setBusesLayout (layout);
        p->prepareToPlay (rate, block);
    }

    void fill()
    {
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < block; ++i)
                buffer.setSample (c, i, u (rng));
    }

    /** False, with the benchmark skipped, when the layout was refused. */
    bool ready (benchmark::State& state) const
    {
        if (! accepted)
            state.SkipWithError ("layout not accepted");
        return accepted;
    }

    /** Processes a new block of noise and returns its processing time in seconds. */
    double timedBlock()
    {
        fill();
        const auto start = std::chrono::steady_clock::now();
        p->processBlock (buffer, midi);
        return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    }

    static constexpr int block = 512;
    const int channels;
    std::unique_ptr<VostrelAudioProcessor> p = std::make_unique<VostrelAudioProcessor>();
    bool accepted = false;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    std::mt19937 rng {1};
    std::uniform_real_distribution<float> u {-0.5f, 0.5f};
};

void redesignBlock (benchmark::State& state)
{
    const double rate = (double) state.range (0);
    BenchStrip strip (rate, (int) state.range (1));
    if (! strip.ready (state))
        return;
    auto& p = strip.p;
    longestChain (*p, rate);
    for (int b = 0; b < 200; ++b) // rings full of signal
        strip.timedBlock();

    bool low = false;
    for (auto _ : state)
    {
        state.PauseTiming();
        strip.fill();
        p->LOWF = low ? LOWF_RANGE.start : LOWF_RANGE.start * 1.01f;
        low = ! low;
        p->firDesignRequest = 2;
        state.ResumeTiming();
        p->processBlock (strip.buffer, strip.midi);
        benchmark::DoNotOptimize (strip.buffer.getReadPointer (0)[0]);
    }
    state.counters["taps"] = (double) (p->strip.lowpassH + p->strip.highH + p->strip.highMidH + p->strip.lowMidH + p->strip.lowH + p->strip.crossoverH);
}
} // namespace

BENCHMARK (redesignBlock)
    ->ArgNames ({"sr", "ch"})
    ->ArgsProduct ({{48000, 192000}, {2, 10}})
    ->Unit (benchmark::kMillisecond)
    ->UseRealTime();

namespace
{
// The desk setting of the chain benchmark: short enough that its stages merge into one filter.
void desk (VostrelAudioProcessor& p, double rate)
{
    p.LOWF = 100.0f, p.LG = 1.0f, p.LOWBELL = false;
    p.LOWMIDF = 400.0f, p.LOWMIDG = -0.5f, p.LOWMIDBELL = true;
    p.HIGHMIDF = 3000.0f, p.HIGHMIDG = 0.41f, p.HIGHMIDBELL = true;
    p.HIGHF = 10000.0f, p.HG = 0.41f, p.HIGHBELL = false;
    p.LOWPASS = 18000.0f, p.LOWPASSIN = true;
    p.CROSSOVER = 98.0f, p.BYPASS_CROSSOVER = true;
    p.balanceGainLeft = 1.0f, p.balanceGainRight = 1.0f;
    p.quarterPeriod = VostrelAudioProcessor::computeQuarterPeriod (rate, p.CROSSOVER);
    p.firDesignRequest = 2;
}

/** A desk strip whose stages run merged; each iteration turns the LOW corner a little (jump 0) or
    jumps to the longest chain and back (jump 1), and the time reported is the longest block from
    the change (redesign, the rings between the stages rebuilt) until the stages have merged again
    (the merged filter computed). */
void mergedRedesign (benchmark::State& state)
{
    const double rate = (double) state.range (0);
    BenchStrip strip (rate, (int) state.range (1));
    if (! strip.ready (state))
        return;
    auto& p = strip.p;
    desk (*p, rate);
    // The longest block from now until the stages run merged again.
    const auto untilMerged = [&] (double longest)
    {
        for (int b = 0; b < 400 && ! p->strip.linearStagesMerged(); ++b)
            longest = std::max (longest, strip.timedBlock());
        return longest;
    };
    untilMerged (0.0);
    if (! p->strip.linearStagesMerged())
    {
        state.SkipWithError ("the stages never merged");
        return;
    }
    bool low = false;
    const bool jump = state.range (2) != 0;
    for (auto _ : state)
    {
        double longest = 0.0;
        if (jump)
        {
            // From the desk straight to the longest chain and back (one timed block each way).
            longestChain (*p, rate);
            longest = strip.timedBlock();
            desk (*p, rate);
            p->NOISEGATE = false;
            p->WINDOWS = 1;
            p->HIGHBELL = false, p->LOWBELL = false;
        }
        else
        {
            p->LOWF = low ? 100.0f : 101.0f;
            low = ! low;
            p->firDesignRequest = 2;
        }
        longest = std::max (longest, strip.timedBlock());
        state.SetIterationTime (untilMerged (longest));
    }
}
} // namespace

BENCHMARK (mergedRedesign)
    ->ArgNames ({"sr", "ch", "jump"})
    ->ArgsProduct ({{48000, 192000}, {2, 10}, {0, 1}})
    ->Unit (benchmark::kMillisecond)
    ->UseManualTime();
