// FIR chain and design benchmarks. The chain runs the whole processor on a desk setting (LOW shelf
// 100 Hz +6 dB, LOWMID bell 400 Hz -6 dB, HIGHMID bell 3 kHz +3 dB, HIGH shelf 10 kHz +3 dB,
// low-pass 18 kHz, crossover at 98 Hz) in 512-sample blocks; one iteration is one second of audio,
// so the reported time is the time per second of audio and "realtime" is the real-time factor.
// The convolution path is the third argument: 0 scalar (per-tap wrap checks, the baseline),
// 1 portable (contiguous segments, compiler-vectorised), 2 automatic (AVX2/FMA where available).

#include <benchmark/benchmark.h>

#include "PluginProcessor.h"
#include "dsp/FirStage.h"

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace
{
// Also fixes how many blocks make one "second": lround (48000 / 512) = lround (93.75) = 94 blocks,
// which is 48128 samples. The realtime counters use that true count.
constexpr int blockLength = 512;

// Any argument other than 0 or 1 selects the automatic path.
vostrel::FirConvolutionPath pathFromArg (int64_t a)
{
    switch (a)
    {
        case 0:
            return vostrel::FirConvolutionPath::scalar;
        case 1:
            return vostrel::FirConvolutionPath::portable;
        default:
            return vostrel::FirConvolutionPath::automatic;
    }
}

// The band gains are stored as linear gain minus 1. So +6 dB gives 10^0.3 - 1 ≈ 0.995, -6 dB gives
// ≈ -0.499, and 0 dB gives 0.
float gainFromDb (float dB)
{
    return std::pow (10.0f, dB / 20.0f) - 1.0f;
}

// The processor's fields are written directly. quarterPeriod is a derived value, so it is computed
// here from CROSSOVER. firDesignRequest is raised so that the filters get designed on the next
// block (see processOne's first call).
void setDesk (VostrelAudioProcessor& p, double sampleRate)
{
    p.LOWF = 100.0f, p.LG = gainFromDb (6), p.LOWBELL = false;
    p.LOWMIDF = 400.0f, p.LOWMIDG = gainFromDb (-6), p.LOWMIDBELL = true;
    p.HIGHMIDF = 3000.0f, p.HIGHMIDG = gainFromDb (3), p.HIGHMIDBELL = true;
    p.HIGHF = 10000.0f, p.HG = gainFromDb (3), p.HIGHBELL = false;
    p.LOWPASS = 18000.0f, p.LOWPASSIN = true;
    p.CROSSOVER = 98.0f, p.BYPASS_CROSSOVER = true;
    p.balanceGainLeft = 1.0f, p.balanceGainRight = 1.0f;
    p.quarterPeriod = VostrelAudioProcessor::computeQuarterPeriod (sampleRate, p.CROSSOVER);
    p.firDesignRequest = 2;
}

// Returns nullptr when the processor refuses the layout. 10 channels selects 7.1.2, 1 selects
// mono, and any other count selects stereo. The side-chain bus is disabled. The desk setting comes
// after prepareToPlay.
std::unique_ptr<VostrelAudioProcessor> makeDesk (double sampleRate, int channels)
{
    using Set = juce::AudioChannelSet;
    auto p = std::make_unique<VostrelAudioProcessor>();
    const Set set = channels == 10 ? Set::create7point1point2() : channels == 1 ? Set::mono() : Set::stereo();
    p->activeChannelCount = channels; // multichannel layouts are accepted once enough outputs are active
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.inputBuses.add (Set::disabled());
    layout.outputBuses.add (set);
    if (! p->setBusesLayout (layout))
        return nullptr;
    p->prepareToPlay (sampleRate, blockLength);
    setDesk (*p, sampleRate);
    return p;
}

void chain (benchmark::State& state)
{
    const double sampleRate = (double) state.range (0);
    const int channels = (int) state.range (1);
    // If the path cannot be selected, the case is skipped before any processor is built.
    if (! vostrel::setFirConvolutionPath (pathFromArg (state.range (2))))
    {
        state.SkipWithError ("convolution path not available");
        return;
    }
    auto p = makeDesk (sampleRate, channels);
    if (p == nullptr)
    {
        state.SkipWithError ("layout not accepted");
        return;
    }

    std::mt19937 rng (1);
    std::uniform_real_distribution<float> u (-0.5f, 0.5f);
    juce::AudioBuffer<float> source (channels, blockLength), buffer (channels, blockLength);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < blockLength; ++i)
            source.setSample (c, i, i == 0 ? 0.25f : u (rng));
    juce::MidiBuffer midi;

    const auto processOne = [&]
    {
        // processBlock overwrites the buffer, so each block starts from a fresh copy of the
        // source.
        for (int c = 0; c < channels; ++c)
            buffer.copyFrom (c, 0, source, c, 0, blockLength);
        p->processBlock (buffer, midi);
    };
    // The design runs before the timed loop, so iterations time processing only.
    processOne(); // designs the filters
    const int blocksPerSecond = (int) std::lround (sampleRate / blockLength);
    for (auto _ : state)
    {
        for (int b = 0; b < blocksPerSecond; ++b)
            processOne();
        benchmark::DoNotOptimize (buffer.getReadPointer (0)[0]);
    }
    const double audioSeconds = blocksPerSecond * (double) blockLength / sampleRate;
    // kIsIterationInvariantRate multiplies the value by the iteration count and divides by the
    // elapsed time. The result is seconds of audio per second of wall time, so 1.0 is exactly real
    // time.
    state.counters["realtime"] = benchmark::Counter (audioSeconds, benchmark::Counter::kIsIterationInvariantRate);
    // The sum of the six filters' H values, the counts that designPerTap's tap loops run up to.
    state.counters["taps"] = (double) (p->strip.lowpassH + p->strip.highH + p->strip.highMidH + p->strip.lowMidH + p->strip.lowH + p->strip.crossoverH);
    // Sets the default path again, so that later benchmarks in the same run use it.
    vostrel::setFirConvolutionPath (vostrel::FirConvolutionPath::automatic);
}

/** The same processor with every FIR stage off: the cost of the rest of the chain. */
void chainWithoutFir (benchmark::State& state)
{
    const double sampleRate = (double) state.range (0);
    auto p = makeDesk (sampleRate, 2);
    // Zero gains (0 dB in the stored form), the low-pass off and the crossover not bypassed are
    // written after makeDesk. This case takes no path argument and runs with whatever path is
    // currently set.
    p->LG = p->LOWMIDG = p->HIGHMIDG = p->HG = 0.0f;
    p->LOWPASSIN = false;
    p->BYPASS_CROSSOVER = false;
    juce::AudioBuffer<float> buffer (2, blockLength);
    juce::MidiBuffer midi;
    const int blocksPerSecond = (int) std::lround (sampleRate / blockLength);
    for (auto _ : state)
    {
        for (int b = 0; b < blocksPerSecond; ++b)
        {
            // Each block is silence apart from a 0.25 impulse on both channels at sample 0.
            buffer.clear();
            buffer.setSample (0, 0, 0.25f);
            buffer.setSample (1, 0, 0.25f);
            p->processBlock (buffer, midi);
        }
        benchmark::DoNotOptimize (buffer.getReadPointer (0)[0]);
    }
    state.counters["realtime"] = benchmark::Counter (blocksPerSecond * (double) blockLength / sampleRate,
                                                     benchmark::Counter::kIsIterationInvariantRate);
}

/** The desk setting with the output compressor working (-20 dB threshold, ratio 4): the whole
    chain as a mixing session runs it, in stereo and in 7.1.2 with its LFE channel. */
void chainWithCompressor (benchmark::State& state)
{
    const double sampleRate = 48000.0;
    const int channels = (int) state.range (0);
    auto p = makeDesk (sampleRate, channels);
    if (p == nullptr)
    {
        state.SkipWithError ("layout not accepted");
        return;
    }
    p->OUTCOMPRESSOR = true;
    p->KNEE = true;
    // A threshold of 0.1 linear is -20 dB. At 48 kHz, attack is 240 samples and release is 3840.
    p->THRESHOLD = 0.1f;
    p->RATIO = 4.0f;
    p->COMPMIX = 1.0f;
    p->compAttackSamples = (float) (0.005 * sampleRate);
    p->compReleaseSamples = (float) (0.08 * sampleRate);

    std::mt19937 rng (2);
    std::uniform_real_distribution<float> u (-0.5f, 0.5f);
    juce::AudioBuffer<float> buffer (channels, blockLength);
    juce::MidiBuffer midi;
    const int blocksPerSecond = (int) std::lround (sampleRate / blockLength);
    for (auto _ : state)
    {
        for (int b = 0; b < blocksPerSecond; ++b)
        {
            // Fresh noise is drawn for every block inside the timed loop, so the generator's cost
            // is part of the measured time.
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < blockLength; ++i)
                    buffer.setSample (c, i, i == 0 ? 0.25f : u (rng));
            p->processBlock (buffer, midi);
        }
        benchmark::DoNotOptimize (buffer.getReadPointer (0)[0]);
    }
    state.counters["realtime"] = benchmark::Counter (blocksPerSecond * (double) blockLength / sampleRate,
                                                     benchmark::Counter::kIsIterationInvariantRate);
}

/** One folded convolution of half-length H on a ring, centre moving by one sample per call. */
void convolution (benchmark::State& state)
{
    // The ring holds 8000 constant samples and there are H + 1 equal taps. The centre m moves one
    // sample per call and wraps to 0 at 8000, so it sweeps the whole ring, wrap point included.
    const int H = (int) state.range (0);
    const auto fn = vostrel::firConvolutionFor (pathFromArg (state.range (1)));
    constexpr int ringSize = 8000;
    std::vector<float> x (ringSize, 0.1f), h ((size_t) H + 1, 0.01f);
    int m = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize (fn (x.data(), h.data(), H, m, ringSize));
        m = m + 1 == ringSize ? 0 : m + 1;
    }
    // H pairs per call, reported as a rate: pairs per second.
    state.counters["pairs"] = benchmark::Counter ((double) H, benchmark::Counter::kIsIterationInvariantRate);
}

void design (benchmark::State& state)
{
    const int sampleRate = (int) state.range (0);
    // makeDesk takes a double rate, so the integer rate converts back. Each iteration raises the
    // request again before calling setFIRCoeffs.
    auto p = makeDesk (sampleRate, 2);
    for (auto _ : state)
    {
        p->firDesignRequest = 2;
        p->setFIRCoeffs (sampleRate, p->WINDOWS);
        benchmark::DoNotOptimize (p->strip.firCoefficients.crossoverHigh.taps[1]);
    }
    // crossoverH is counted twice, matching the two crossover filters (low-pass and high-pass)
    // that designPerTap builds from it.
    state.counters["taps"] = (double) (p->strip.lowpassH + p->strip.highH + p->strip.highMidH + p->strip.lowMidH + p->strip.lowH + p->strip.crossoverH
                                       + p->strip.crossoverH);
}

/** Baseline design: every tap of every filter with its own sine and exponential, written into all
    sixteen channel rows, as the formulas read. Only the taps, not the ring sizing. */
void designPerTap (benchmark::State& state)
{
    const int sampleRate = (int) state.range (0);
    auto p = makeDesk (sampleRate, 2);
    // One design first, so that the N and H sizes the filter list reads are set for this rate.
    p->setFIRCoeffs (sampleRate, p->WINDOWS);
    struct Filter
    {
        int N, H;
        int type; // 0 low-pass, 1 high-pass, 2 bell
        bool doubleTaper;
        float flo, fhi;
    };
    const auto bell = [&] (float f, int N) { return Filter {N, N / 2, 2, false, f * 0.6464466f, f * 1.3535534f}; };
    const Filter filters[] = {
        {p->strip.crossoverN, p->strip.crossoverH, 0, true, 0, 0}, {p->strip.crossoverN, p->strip.crossoverH, 1, true, 0, 0},
        {p->strip.highN, p->strip.highH, 1, false, 0, 0},          bell (p->HIGHMIDF, p->strip.highMidN),
        bell (p->LOWMIDF, p->strip.lowMidN),                 {p->strip.lowN, p->strip.lowH, 0, false, 0, 0},
        {p->strip.lowpassN, p->strip.lowpassH, 0, false, 0, 0},
    };
    // 16 rows of 28800 floats. Every filter writes into the start of the same rows, one filter
    // after another.
    std::vector<float> rows ((size_t) 16 * 28800);
    const long double pi = 3.141592653589793238462643383279502884L;
    for (auto _ : state)
    {
        for (const auto& f : filters)
        {
            for (int row = 0; row < 16; ++row)
            {
                float* h = rows.data() + (size_t) row * 28800;
                // E does not depend on the filter, the row or the tap, yet it is computed once per
                // row.
                const float E = std::exp (-1.0f / (8.685889f / 0.5f));
                const double fc = 1.0 / (f.N + 1);
                double sum = 0;
                // Only n = 0..H is computed. At n = 0 the distance is a tiny number rather than 0,
                // so the window there is (exp (≈0) - E) / (1 - E) ≈ 1.
                for (int n = 0; n <= f.H; ++n)
                {
                    const float dist = n == 0 ? 5e-21f : (float) n;
                    double W;
                    if (f.doubleTaper)
                        W = (std::exp (-dist / ((f.N + 2) * 0.5 * 8.68588963806504 / 0.5)) - E) / (1 - E);
                    else
                        W = (std::exp (-dist / ((float) (f.N + 2) * 0.5f * 8.685889f / 0.5f)) - E) / (1 - E);
                    double v;
                    if (f.type == 2)
                    {
                        const float wlo = 2 * (float) pi * f.flo / (float) sampleRate;
                        const float whi = 2 * (float) pi * f.fhi / (float) sampleRate;
                        // A bell is the difference of two sinc low-passes at the band edges. Its
                        // centre tap is (whi - wlo) / pi times the window.
                        v = n == 0 ? (whi - wlo) / pi * W : (std::sin (whi * (float) n) - std::sin (wlo * (float) n)) / (pi * n) * W;
                    }
                    else
                    {
                        // A windowed sinc with cutoff fc = 1 / (N + 1) in cycles per sample. For
                        // type 1, the high-pass is 1 - v at the centre and -v everywhere else.
                        v = n == 0 ? 2 * fc * W : (double) (std::sin (2 * pi * fc * n) / (pi * n)) * W;
                        if (f.type == 1)
                            v = n == 0 ? 1 - v : -v;
                    }
                    h[n] = (float) v;
                    sum += v;
                }
                // The sum covers the centre and one side. A low-pass divides each tap by |sum|, so
                // a sum of 0.5 doubles every tap. The other types divide by |sum - 1|, and their
                // centre tap is scaled around 1: (h - 1) / s + 1.
                const double s = std::abs (f.type == 0 ? sum : sum - 1);
                for (int n = 0; n <= f.H; ++n)
                    h[n] = (float) (f.type != 0 && n == 0 ? (h[n] - 1) / s + 1 : h[n] / s);
            }
        }
        benchmark::DoNotOptimize (rows[1]);
    }
}
} // namespace

// Stereo is run at three rates times three paths. The 10-channel layout below runs at 48 kHz only.
BENCHMARK (chain)
    ->ArgNames ({"sr", "ch", "path"})
    ->ArgsProduct ({{48000, 96000, 192000}, {2}, {0, 1, 2}})
    ->Unit (benchmark::kMillisecond);
BENCHMARK (chain)->ArgNames ({"sr", "ch", "path"})->ArgsProduct ({{48000}, {10}, {0, 1, 2}})->Unit (benchmark::kMillisecond);
BENCHMARK (design)->ArgName ("sr")->Arg (48000)->Arg (192000)->Unit (benchmark::kMicrosecond);
BENCHMARK (designPerTap)->ArgName ("sr")->Arg (48000)->Arg (192000)->Unit (benchmark::kMicrosecond);
BENCHMARK (chainWithoutFir)->ArgName ("sr")->Arg (48000)->Arg (192000)->Unit (benchmark::kMillisecond);
BENCHMARK (convolution)->ArgNames ({"H", "path"})->ArgsProduct ({{2, 11, 85, 245, 980}, {0, 1, 2}});
BENCHMARK (chainWithCompressor)->ArgName ("ch")->Arg (2)->Arg (10)->Unit (benchmark::kMillisecond);
