/*
 * Benchmarks the output dynamics three ways: the whole processor on noise blocks for stereo and
 * 7.1.2 layouts, the per-sample compressor and limiter calls on one channel, and the stage's run
 * form on 512-sample runs. The block benchmarks go through makeProcessor, which sets the layout,
 * then prepareToPlay, then writes the dynamics fields straight onto the processor. runBlocks then
 * times one copy of fixed noise plus one processBlock per iteration. The two single-channel
 * benchmarks build a Dynamics object and its settings directly, with no processor.
 */
#include <benchmark/benchmark.h>

#include "PluginProcessor.h"
#include "dsp/Dynamics.h"

#include <algorithm>
#include <memory>
#include <vector>
#include <random>

namespace
{
using Set = juce::AudioChannelSet;

// The first argument of the two block benchmarks; runBlocks reads it back through state.range (0).
enum Mode
{
    off = 0,        // baseline: the chain without dynamics
    compressor = 1, // KNEE on, detector above the threshold most of the time
    limiter = 2,    // KNEE off, likewise
    idle = 3        // compressor on, threshold above the signal: only the comparison runs
};

// The main bus carries `layout` in and out, and a stereo second input bus serves as the side
// chain. activeChannelCount is set before setBusesLayout, and the dynamics fields are written only
// after prepareToPlay.
std::unique_ptr<VostrelAudioProcessor> makeProcessor (const Set& layout, int mode)
{
    auto p = std::make_unique<VostrelAudioProcessor>();
    p->activeChannelCount = layout.size();
    juce::AudioProcessor::BusesLayout buses;
    buses.inputBuses.add (layout);
    buses.inputBuses.add (Set::stereo());
    buses.outputBuses.add (layout);
    p->setBusesLayout (buses);
    p->prepareToPlay (48000.0, 512);

    p->OUTCOMPRESSOR = mode != off;
    p->KNEE = mode != limiter;
    p->THRESHOLD = mode == idle ? 4.0f : 0.05f;
    p->RATIO = 20.0f;
    p->COMPMIX = 0.8f;
    // Times are in samples at 48 kHz: 0.005 s gives 240 and 0.05 s gives 2400, the same counts the
    // limiter takes as integers.
    p->compAttackSamples = 0.005f * 48000.0f;
    p->compReleaseSamples = 0.05f * 48000.0f;
    p->LIMTHRESHOLD = 0.05f;
    p->LIMRATIO = 8.0f;
    p->LIMMIX = 1.0f;
    p->limAttackSamples = 240;
    p->limReleaseSamples = 2400;
    return p;
}

void runBlocks (benchmark::State& state, const Set& layout)
{
    const int mode = (int) state.range (0);
    auto p = makeProcessor (layout, mode);
    // The buffer spans the side-chain channels as well. For stereo that is 2 main plus 2
    // side-chain inputs against 2 outputs, so 4 channels.
    const int channels = std::max (p->getTotalNumInputChannels(), p->getTotalNumOutputChannels());
    juce::AudioBuffer<float> noise (channels, 512), buffer (channels, 512);
    // A fixed seed gives every mode and every run the same noise.
    std::mt19937 rng (1);
    std::uniform_real_distribution<float> dist (-0.5f, 0.5f);
    for (int c = 0; c < layout.size(); ++c)
        for (int i = 0; i < 512; ++i)
            noise.setSample (c, i, dist (rng));
    for (int c = layout.size(); c < channels; ++c)
        noise.clear (c, 0, 512); // silent side-chain bus

    juce::MidiBuffer midi;
    for (auto _ : state)
    {
        // processBlock writes over the buffer in place, so each iteration starts again from the
        // same noise. The copy is inside the timed loop.
        buffer.makeCopyOf (noise, true);
        p->processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    // Only the main layout's samples count as items: stereo gives 512 x 2 = 1024 per iteration,
    // and the side chain is left out.
    state.SetItemsProcessed (state.iterations() * 512 * layout.size());
}

void BM_DynamicsStereoBlock (benchmark::State& state)
{
    runBlocks (state, Set::stereo());
}

void BM_Dynamics712Block (benchmark::State& state)
{
    runBlocks (state, Set::create7point1point2());
}

/** The stage alone on one channel: cost per sample above the threshold. */
void BM_DynamicsStage (benchmark::State& state)
{
    // Argument 1 times compress, 0 times limit.
    const bool knee = state.range (0) != 0;
    Dynamics dyn;
    float last = 0.0f;
    std::atomic<int> attack {0}, release {0};
    std::vector<float> samples (4096);
    std::mt19937 rng (2);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    for (auto& s : samples)
        s = dist (rng);
    // The same threshold, ratio, mix and time values that makeProcessor gives the processor.
    const CompressorSettings cs {0.05f, 20.0f, 0.8f, 240.0f, 2400.0f};
    const LimiterSettings ls {0.05f, 8.0f, 1.0f, 240, 2400};

    for (auto _ : state)
    {
        // The outputs are summed so that the calls cannot be optimised away.
        float acc = 0.0f;
        for (float x : samples)
            acc += knee ? dyn.compress (x, x, {last, attack, release}, cs)
                        : dyn.limit (x, x, {last, attack, release}, ls);
        benchmark::DoNotOptimize (acc);
    }
    state.SetItemsProcessed (state.iterations() * (int64_t) samples.size());
}

/** The stage's run form on one channel, as the block path calls it: runs of 512 samples over noise
    (Arg 1: compressor, 0: limiter) or pink-ish noise around the threshold (Arg 3: compressor,
    2: limiter), where the detector crosses the threshold and the phase changes often. */
void BM_DynamicsRun (benchmark::State& state)
{
    const int mode = (int) state.range (0);
    DynamicsSettings s;
    // Odd modes (1, 3) run the compressor, even modes (0, 2) the limiter.
    s.knee = mode % 2 == 1;
    s.comp = {0.05f, 20.0f, 0.8f, 240.0f, 2400.0f};
    s.lim = {0.05f, 8.0f, 1.0f, 240, 2400};
    float last = 0.0f;
    std::atomic<int> attack {0}, release {0};
    std::vector<float> samples (512 * 64), block (512);
    std::mt19937 rng (2);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    float lowPassed = 0.0f;
    for (auto& v : samples)
    {
        // A one-pole low-pass, y = 0.9 y + 0.1 x, runs for every mode so that the generator
        // advances the same way. Only modes 2 and 3 keep its slower, smaller signal.
        lowPassed = 0.9f * lowPassed + 0.1f * dist (rng);
        v = mode >= 2 ? lowPassed : dist (rng);
    }
    Dynamics dyn;
    // offset steps through the 64 runs of 512 samples in turn. After 64 iterations it wraps back
    // to 0, since 512 x 64 = 32768.
    size_t offset = 0;
    for (auto _ : state)
    {
        std::copy_n (samples.begin() + (std::ptrdiff_t) offset, 512, block.begin());
        offset = (offset + 512) % samples.size();
        // The same last, attack and release values go into both of the two state arguments.
        dyn.processRun (s, block.data(), 512, nullptr, 0, 0, {last, attack, release}, {last, attack, release});
        benchmark::DoNotOptimize (block.data());
    }
    state.SetItemsProcessed (state.iterations() * 512);
}
} // namespace

// The arguments are the Mode values: off, compressor, limiter, idle.
BENCHMARK (BM_DynamicsStereoBlock)->Arg (off)->Arg (compressor)->Arg (limiter)->Arg (idle);
BENCHMARK (BM_Dynamics712Block)->Arg (off)->Arg (compressor)->Arg (limiter)->Arg (idle);
BENCHMARK (BM_DynamicsStage)->Arg (1)->Arg (0);
BENCHMARK (BM_DynamicsRun)->Arg (1)->Arg (0)->Arg (3)->Arg (2);
