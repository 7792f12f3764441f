#include <algorithm>
#include <gtest/gtest.h>

#include "ProcessorHarness.h"
#include "RandomSettings.h"

#include <cmath>
#include <functional>

// The block path (stage by stage over runs of samples, settings taken per block) against the
// per-sample form of the chain: the same settings and input must give the same output and meter
// values, within single-precision rounding, for any layout, rate and block size.

namespace
{
using Set = juce::AudioChannelSet;

struct Pair
{
    ProcessorHarness reference, block;

    Pair (const Set& in, const Set& out, double rate, int blockSize, const Set& sidechain = Set::stereo())
        : reference (in, out, sidechain, rate, blockSize), block (in, out, sidechain, rate, blockSize)
    {
        reference.p->perSampleReference = true;
    }

    /** Applies the same change to both processors, as a panel would between blocks. */
    void set (const std::function<void (VostrelAudioProcessor&)>& change)
    {
        change (*reference.p);
        change (*block.p);
    }
};

/** Output differences over a run, against the reference's level. */
struct Difference
{
    double largest = 0.0, peak = 0.0, squaredDifference = 0.0, squaredSignal = 0.0;

    static double db (double ratio)
    {
        return ratio > 0.0 ? 20.0 * std::log10 (ratio) : -std::numeric_limits<double>::infinity();
    }
    double dbBelowPeak() const { return db (largest / std::max (peak, 1.0e-30)); }
    double rmsDbBelowSignal() const { return db (std::sqrt (squaredDifference / std::max (squaredSignal, 1.0e-30))); }
};

/** How closely the block path must follow the reference.

    A filter computed in a different order (FFT partitions instead of the folded sum) rounds
    differently, near the float epsilon relative to the signal: below -100 dB at every sample, and
    the meters follow. A wrong read position or a skipped stage shows at the signal's own level.

    The multichannel sub distribution (more than two source channels with an LFE, crossover on)
    spreads channel 3's high part over the others in proportion to the low parts' envelopes e[c] / E.
    Where all low parts pass near zero together, that proportion turns on rounding-level differences
    of the low parts, and the distribution of those samples can move by up to channel 3's high part:
    the per-sample form is just as sensitive to its own rounding. There the comparison is on the
    difference's RMS over the run (-60 dB: a systematic fault is far above it), and the meters, which
    read single samples, are not compared sample-exactly. */
struct Tolerance
{
    bool perSample;
};
constexpr Tolerance tight {true}, multichannel {false};

Difference worstTight, worstMultichannel;
int runsCompared = 0, runsMerged = 0, runsRouted = 0; // how many runs reached the merged (and routed) filter

/** Runs blockSizes cyclically over `total` samples of noise with a tone on the side-chain; `midway`
    is applied to both processors halfway through. Checks output and meters after every block. */
Difference run (Pair& pair, const std::vector<int>& blockSizes, int total, juce::Random& noise, Tolerance tolerance,
                const std::function<void (VostrelAudioProcessor&)>& midway = {})
{
    Difference d;
    bool merged = false, routed = false;
    const int channels = pair.reference.bufferChannels();
    const int sidechain = pair.reference.sidechainChannel();
    int done = 0;
    bool changed = false;
    for (size_t b = 0; done < total; ++b)
    {
        const int n = blockSizes[b % blockSizes.size()];
        if (midway && ! changed && done >= total / 2)
        {
            pair.set (midway);
            changed = true;
        }
        auto ref = pair.reference.makeBuffer (n);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < n; ++i)
            {
                const float tone = 0.6f * std::sin (0.01f * (float) (done + i));
                ref.setSample (c, i, c >= sidechain ? tone : (noise.nextFloat() * 2.0f - 1.0f) * 0.7f);
            }
        juce::AudioBuffer<float> out;
        out.makeCopyOf (ref);
        pair.reference.run (ref);
        pair.block.run (out);

        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < n; ++i)
            {
                const double r = ref.getSample (c, i), y = out.getSample (c, i);
                d.peak = std::max (d.peak, std::abs (r));
                d.largest = std::max (d.largest, std::abs (r - y));
                d.squaredDifference += (r - y) * (r - y);
                d.squaredSignal += r * r;
            }
        const auto& p = *pair.reference.p;
        const auto& q = *pair.block.p;
        if (tolerance.perSample)
        {
            // The meters combine two samples (peak) or several channels (VU), and can exceed the
            // output's peak: twice the output's bound, relative to the larger of the two.
            const double meterScale = std::max ({d.peak, 1.0, (double) std::abs (p.peakLevel.load())});
            EXPECT_NEAR (p.peakLevel.load(), q.peakLevel.load(), 2.0e-5 * meterScale);
            EXPECT_NEAR (p.vuLevel.load(), q.vuLevel.load(), 2.0e-5 * meterScale);
            EXPECT_EQ (p.overloadFlag.load(), q.overloadFlag.load());
        }
        else
        {
            EXPECT_NEAR (p.vuLevel.load(), q.vuLevel.load(), 1.0e-2 * std::max ((double) p.vuLevel.load(), 1.0e-3));
        }
        EXPECT_EQ (p.strip.rings.writeIndex, q.strip.rings.writeIndex);
        merged = merged || q.strip.linearStagesMerged();
        routed = routed || q.strip.linearStagesRouted();
        done += n;
    }
    ++runsCompared;
    runsMerged += merged ? 1 : 0;
    runsRouted += routed ? 1 : 0;
    return d;
}

void expectSame (const Difference& d, Tolerance tolerance)
{
    if (tolerance.perSample)
    {
        worstTight.largest = std::max (worstTight.largest, d.largest / std::max (d.peak, 1.0e-30));
        worstTight.peak = 1.0;
        EXPECT_LE (d.largest, 1.0e-5 * std::max (d.peak, 1.0e-3)) << "difference " << d.dbBelowPeak() << " dB below peak";
    }
    else
    {
        worstMultichannel.squaredDifference = std::max (worstMultichannel.squaredDifference,
                                                        d.squaredDifference / std::max (d.squaredSignal, 1.0e-30));
        worstMultichannel.squaredSignal = 1.0;
        EXPECT_LE (d.squaredDifference, 1.0e-6 * d.squaredSignal) << "difference " << d.rmsDbBelowSignal() << " dB RMS";
    }
}

struct LayoutCase
{
    Set in, out;
};

const LayoutCase layouts[] = {
    {Set::mono(), Set::mono()},
    {Set::stereo(), Set::stereo()},
    {Set::stereo(), Set::create5point1()},
    {Set::create5point1(), Set::create5point1()},
    {Set::create7point1point2(), Set::create7point1point2()},
};
} // namespace

// Random settings across layouts, rates and block sizes (1 and 17 included, and a host that changes
// its block size every block), with a second set of random settings halfway, which redesigns the
// filters while the rings hold the first design's signal.
TEST (BlockPath, matchesPerSampleFormOnRandomSettings)
{
    const double rates[] = {44100.0, 48000.0, 96000.0, 192000.0};
    // The last two change size from block to block: partial partitions, and the grid moving to the
    // start of a long block that comes off it.
    const std::vector<std::vector<int>> blockPatterns = {{1}, {17}, {64}, {512}, {4096}, {3, 500, 1, 128, 17},
                                                         {512, 17, 495, 512, 512, 1}};

    juce::Random settings (13), noise (7);
    int combination = 0;
    for (const auto& layout : layouts)
        for (double rate : rates)
            for (const auto& blocks : blockPatterns)
            {
                // Every layout and rate meets every block pattern at least once over a few settings.
                if (combination++ % 2 == 1 && blocks.size() == 1 && blocks[0] > 17)
                    continue;
                // Every other run without a side-chain bus: its tone would count as signal channels, and
                // only without them does each output's recombination go into the merged filter.
                const Set sidechain = combination % 2 == 0 ? Set::disabled() : Set::stereo();
                SCOPED_TRACE (layout.in.getDescription() + " -> " + layout.out.getDescription() + " at "
                              + juce::String (rate) + " Hz, first block " + juce::String (blocks[0])
                              + ", side-chain " + sidechain.getDescription());
                Pair pair (layout.in, layout.out, rate, blocks[0], sidechain);
                const juce::int64 seed = settings.nextInt64();
                pair.set ([&] (VostrelAudioProcessor& p)
                          {
                              juce::Random r (seed);
                              randomise (p, r, rate);
                          });
                const juce::int64 second = settings.nextInt64();
                const int total = rate > 100000.0 ? 12000 : 6000;
                const Tolerance tolerance = layout.in.size() > 2 ? multichannel : tight;
                expectSame (run (pair, blocks, total, noise, tolerance,
                                 [&] (VostrelAudioProcessor& p)
                                 {
                                     juce::Random r (second);
                                     randomise (p, r, rate);
                                 }),
                            tolerance);
            }
    std::cout << "[ BlockPath ] largest difference " << worstTight.dbBelowPeak()
              << " dB below the signal peak; multichannel sources with an LFE: "
              << worstMultichannel.rmsDbBelowSignal() << " dB RMS below the signal; the linear stages merged in "
              << runsMerged << " of " << runsCompared << " runs, routed in " << runsRouted << "\n";
}

// Without a side-chain bus, mono and stereo outputs that each recombine their own parts go through
// the merged filter two channels at a time once the chain has settled: random settings (dynamics,
// gate, phase offsets, gains), long enough to merge, route, take a second setting and route again,
// in blocks of every kind.
//
// The phase offsets stay within 60 degrees here. A larger one can move the read-out ahead of the
// write position, where it reads what the split wrote a ring length ago; coming from the routed
// filter, which does not write the split's rings, those positions are rebuilt from the gate ring and
// the shadow of its overwritten samples when the route ends.
static void expectRoutedPairsMatch (bool crossoverOn, std::initializer_list<LayoutCase> cases, juce::int64 seed)
{
    const std::vector<std::vector<int>> blockPatterns = {{1}, {17}, {512}, {3, 500, 1, 128, 17}};
    juce::Random settings (seed), noise (8);
    int routedRuns = 0, runs = 0;
    for (const auto& layout : cases)
        for (double rate : {48000.0, 96000.0})
            for (const auto& blocks : blockPatterns)
            {
                SCOPED_TRACE (layout.in.getDescription() + " at " + juce::String (rate) + " Hz, first block "
                              + juce::String (blocks[0]));
                Pair pair (layout.in, layout.out, rate, blocks[0], Set::disabled());
                const auto settle = [&] (juce::int64 seed)
                {
                    return [seed, rate, crossoverOn] (VostrelAudioProcessor& p)
                    {
                        juce::Random r (seed);
                        randomise (p, r, rate);
                        p.INPUTMODE = false; // a learning would take its own path
                        p.BYPASS_CROSSOVER = crossoverOn;
                        const float phase = p.PHASE / 6.0f;
                        const int advance = (int) (phase / 360.0f * (float) rate / p.CROSSOVER);
                        p.PHASE = phase;
                        p.highAdvance = phase > 0.0f ? advance : 0;
                        p.lowAdvance = phase < 0.0f ? advance : 0;
                    };
                };
                pair.set (settle (settings.nextInt64()));
                const int before = runsRouted;
                expectSame (run (pair, blocks, (int) (rate / 48000.0 * 60000.0), noise, tight,
                                 settle (settings.nextInt64())),
                            tight);
                routedRuns += runsRouted > before ? 1 : 0;
                ++runs;
            }
    // Most settings route: a run that never does tests nothing new here.
    EXPECT_GE (routedRuns, runs / 2);
    std::cout << "[ BlockPath ] routed pairs reached in " << routedRuns << " of " << runs << " runs\n";
}

TEST (BlockPath, routedPairsOnRandomSettings)
{
    expectRoutedPairsMatch (true, {layouts[0], layouts[1]}, 57);
}

// Without the split a stereo pair's sub is the mean of both channels: the pair is mixed before its
// filter instead of recombined after it.
TEST (BlockPath, routedStereoMeanOnRandomSettings)
{
    expectRoutedPairsMatch (false, {layouts[1]}, 61);
}

// With AUTO off, a stereo block whose right channel starts with an exact zero runs as mono: only
// the left channel is processed, the right one keeps its input, and the routed pair goes on with a
// silent partner. When the right channel comes back, its rings hold a gap of what they held a ring
// length earlier; the stages read that gap through their own rings, the merged filter through the
// gate's, so the two forms differ until the gap has left every ring the right channel reads. After
// that the pair, rebuilt with its second channel, must match again.
TEST (BlockPath, routedPairLosesAndRegainsItsSecondChannel)
{
    for (int block : {512, 17})
    {
        SCOPED_TRACE ("block " + juce::String (block));
        Pair pair (Set::stereo(), Set::stereo(), 48000.0, block, Set::disabled());
        pair.set ([] (VostrelAudioProcessor& p)
                  {
                      juce::Random r (3);
                      randomise (p, r, 48000.0);
                      p.INPUTMODE = false;
                      p.NOISEGATE = false;
                      p.BYPASS_CROSSOVER = true;
                      p.PHASE = 0.0f, p.highAdvance = 0, p.lowAdvance = 0;
                      p.AUTO = false;
                  });
        juce::Random noise (5);
        // Stereo until routed, a stretch of mono blocks, then stereo for two ring lengths and more.
        const int monoFrom = 40000, monoTo = 42000, total = 100000, exactAgain = 42000 + 2 * 20000;
        Difference before, mono, after;
        bool routedMono = false, routedAfter = false;
        for (int done = 0; done < total; done += block)
        {
            const bool isMono = done >= monoFrom && done < monoTo;
            auto ref = pair.reference.makeBuffer (block);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < block; ++i)
                    ref.setSample (c, i, (c == 1 && isMono && i == 0) ? 0.0f : (noise.nextFloat() * 2.0f - 1.0f) * 0.5f);
            juce::AudioBuffer<float> in, out;
            in.makeCopyOf (ref);
            out.makeCopyOf (ref);
            pair.reference.run (ref);
            pair.block.run (out);
            Difference& d = done < monoFrom ? before : isMono ? mono : after;
            if (! isMono && done >= monoTo && done < exactAgain)
                continue;
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < block; ++i)
                {
                    const double r = ref.getSample (c, i), y = out.getSample (c, i);
                    d.peak = std::max (d.peak, std::abs (r));
                    d.largest = std::max (d.largest, std::abs (r - y));
                    if (isMono && c == 1)
                        ASSERT_EQ (y, in.getSample (1, i)) << "the right channel keeps its input";
                }
            const bool routed = pair.block.p->strip.linearStagesRouted();
            routedMono = routedMono || (routed && isMono);
            routedAfter = routedAfter || (routed && done >= exactAgain);
        }
        expectSame (before, tight);
        expectSame (mono, tight);
        expectSame (after, tight);
        EXPECT_TRUE (routedMono);
        EXPECT_TRUE (routedAfter);
    }
}

// The phase offsets can move the read-out past the write position (an advance beyond baseDelay);
// the block path must then not read what the current block has already written there, whether its
// runs stop short of it or the read-out takes those positions from a copy made before the run. The
// side-chained compressor reads the side-chain ring at the chain's delay, which moves with it.
TEST (BlockPath, advanceBeyondBaseDelay)
{
    struct Case
    {
        float phase;
        bool crossoverOn, sidechainCompressor;
        int block;
    };
    // With the crossover at 20 Hz on, baseDelay is its half-length, 1200 samples at 48 kHz; +-190
    // degrees advance by 1266 samples, so a run longer than 66 samples overwrites what the read-out
    // reads next.
    const Case cases[] = {
        {190.0f, true, false, 512},   {-190.0f, true, false, 512}, {190.0f, false, true, 4096},
        {-190.0f, false, true, 4096}, {200.0f, true, true, 4096},  {-300.0f, true, true, 1}, {200.0f, true, false, 4096},
    };
    juce::Random noise (3);
    for (const auto& k : cases)
        for (const auto& layout : {layouts[1], layouts[4]})
        {
            SCOPED_TRACE ("PHASE " + juce::String (k.phase) + ", crossover " + juce::String ((int) k.crossoverOn)
                          + ", " + layout.out.getDescription() + ", block " + juce::String (k.block));
            const double rate = 48000.0;
            Pair pair (layout.in, layout.out, rate, k.block);
            pair.set ([&] (VostrelAudioProcessor& p)
                      {
                          juce::Random r (99);
                          randomise (p, r, rate);
                          p.INPUTMODE = false;
                          p.NOISEGATE = false;
                          p.INPUTLVL = 1.0f;
                          p.MASTER = 1.0f;
                          p.CROSSOVER = 20.0f;
                          p.BYPASS_CROSSOVER = k.crossoverOn;
                          p.LG = p.LOWMIDG = p.HIGHMIDG = p.HG = 0.0f; // short chain: small baseDelay
                          p.LOWPASSIN = true;
                          p.PHASE = k.phase;
                          p.SUBLVL = 30.0f;
                          p.highBandGain = 0.7f;
                          p.subBandGain = 0.3f;
                          const int advance = (int) (k.phase / 360.0f * (float) rate / p.CROSSOVER);
                          p.highAdvance = k.phase > 0.0f ? advance : 0;
                          p.lowAdvance = k.phase < 0.0f ? advance : 0;
                          p.quarterPeriod = VostrelAudioProcessor::computeQuarterPeriod (rate, p.CROSSOVER);
                          p.OUTCOMPRESSOR = false;
                          p.COMP_SC = k.sidechainCompressor;
                          p.KNEE = true;
                          p.THRESHOLD = 0.1f;
                      });
            // The compressor's output steps at a zero input (it keeps the input's sign), so it turns
            // rounding on a sample that is all but silent into a difference at the threshold's
            // level. The side-chained compressor comes in halfway, once the read-out carries signal
            // rather than the first samples out of the filters' far taps.
            const Tolerance tolerance = layout.in.size() > 2 ? multichannel : tight;
            expectSame (run (pair, {k.block}, 8000, noise, tolerance,
                             [&] (VostrelAudioProcessor& p) { p.OUTCOMPRESSOR = k.sidechainCompressor; }),
                        tolerance);
            EXPECT_GT (std::abs (pair.block.p->highAdvance + pair.block.p->lowAdvance), pair.block.p->strip.linear.baseDelay);
        }
}

// A PHASE advance beyond the chain's delay set after the pair has been routed for more than a ring
// length: the read-out then reads split positions a ring length back, which the routed filter never
// wrote and which leaving the route must rebuild, their oldest gate samples already overwritten.
TEST (BlockPath, advanceBeyondBaseDelayAfterARoute)
{
    juce::Random noise (4);
    for (bool crossoverOn : {true, false})
        for (int block : {512, 17})
        {
            SCOPED_TRACE ("crossover " + juce::String ((int) crossoverOn) + ", block " + juce::String (block));
            const double rate = 48000.0;
            const auto phaseOf = [rate] (VostrelAudioProcessor& p, float phase)
            {
                const int advance = (int) (phase / 360.0f * (float) rate / p.CROSSOVER);
                p.PHASE = phase;
                p.highAdvance = phase > 0.0f ? advance : 0;
                p.lowAdvance = phase < 0.0f ? advance : 0;
            };
            Pair pair (Set::stereo(), Set::stereo(), rate, block, Set::disabled());
            pair.set ([&] (VostrelAudioProcessor& p)
                      {
                          juce::Random r (99);
                          randomise (p, r, rate);
                          p.INPUTMODE = false;
                          p.NOISEGATE = false;
                          p.OUTCOMPRESSOR = false;
                          p.CROSSOVER = 20.0f;
                          p.BYPASS_CROSSOVER = crossoverOn;
                          // The crossover's own half-length is the delay; without it the EQ's must
                          // let the routed pair look a partition ahead.
                          if (crossoverOn)
                              p.LG = p.LOWMIDG = p.HIGHMIDG = p.HG = 0.0f;
                          p.LOWPASSIN = true;
                          p.quarterPeriod = VostrelAudioProcessor::computeQuarterPeriod (rate, p.CROSSOVER);
                          phaseOf (p, 0.0f);
                      });
            bool routed = false;
            const int total = 120000; // routed for several ring lengths before the change
            expectSame (run (pair, {block}, total, noise, tight,
                             [&] (VostrelAudioProcessor& p)
                             {
                                 routed = pair.block.p->strip.linearStagesRouted();
                                 phaseOf (p, 190.0f);
                             }),
                        tight);
            EXPECT_TRUE (routed);
            EXPECT_GT (pair.block.p->highAdvance, pair.block.p->strip.linear.baseDelay);
        }
}

// Learning ends the block where it happens and later blocks erase with the learned template; the
// eraser with phase tracking then runs inside the block path.
TEST (BlockPath, humEraserLearnsThenErases)
{
    for (int block : {1, 17, 480})
    {
        SCOPED_TRACE ("block " + juce::String (block));
        Pair pair (Set::stereo(), Set::stereo(), 48000.0, block);
        pair.set ([] (VostrelAudioProcessor& p)
                  {
                      p.INPUTMODE = true;
                      p.EPA = true;
                      p.ERASER = 50;
                      p.firDesignRequest = 2;
                  });
        juce::Random noise (5);
        expectSame (run (pair, {block}, 9600, noise, tight), tight);
        EXPECT_TRUE (pair.block.p->humLocked.load());
    }
}

// Once the settings stand still, the block path applies the linear stages as one filter and stops
// writing the rings between them. Every kind of change must then continue exactly as the
// per-sample form does: the stages pick up from rings rebuilt as the per-sample form left them.
TEST (BlockPath, mergedStagesFollowEveryChange)
{
    struct Case
    {
        const char* name;
        std::function<void (VostrelAudioProcessor&)> change;
    };
    const auto desk = [] (VostrelAudioProcessor& p, double rate)
    {
        p.INPUTMODE = false;
        p.NOISEGATE = false;
        p.LOWF = 100.0f, p.LG = 1.0f, p.LOWBELL = false, p.LOWQ = 1.0f;
        p.LOWMIDF = 400.0f, p.LOWMIDG = -0.5f, p.LOWMIDBELL = true, p.LOWMIDQ = 1.0f;
        p.HIGHMIDF = 3000.0f, p.HIGHMIDG = 0.4f, p.HIGHMIDBELL = true, p.HIGHMIDQ = 0.8f;
        p.HIGHF = 10000.0f, p.HG = 0.4f, p.HIGHBELL = false, p.HIGHQ = 1.0f;
        p.LOWPASS = 18000.0f, p.LOWPASSIN = true, p.LOWPASSQ = 1.0f;
        p.CROSSOVER = 98.0f, p.BYPASS_CROSSOVER = true, p.QFACTOR = 0.41f;
        p.highBandGain = 0.6f, p.subBandGain = 0.4f;
        p.quarterPeriod = VostrelAudioProcessor::computeQuarterPeriod (rate, p.CROSSOVER);
        p.firDesignRequest = 2;
    };
    const Case cases[] = {
        {"a band's gain", [] (auto& p) { p.LOWMIDG = 0.8f; }},
        {"a mix setting", [] (auto& p) { p.LOWQ = 0.3f; }},
        {"the crossover's mix", [] (auto& p) { p.QFACTOR = 0.9f; }},
        {"a corner: new taps, lengths and ring length",
         [] (auto& p)
         {
             p.LOWF = 70.0f;
             p.firDesignRequest = 2;
         }},
        {"a band switched off by its gain",
         [] (auto& p)
         {
             p.LG = 0.0f;
             p.firDesignRequest = 2;
         }},
        {"the crossover switched off",
         [] (auto& p)
         {
             p.BYPASS_CROSSOVER = false;
             p.firDesignRequest = 2;
         }},
        {"the host preparing again", [] (auto& p) { p.prepareToPlay (p.getSampleRate(), 512); }},
        {"the sub level and polarity",
         [] (auto& p)
         {
             p.highBandGain = 0.3f, p.subBandGain = 0.7f;
             p.INVERT = true;
         }},
        {"the phase offset",
         [] (auto& p)
         {
             p.highAdvance = 40;
             p.lowAdvance = 0;
         }},
        {"the compressor switched on",
         [] (auto& p)
         {
             p.OUTCOMPRESSOR = true;
             p.KNEE = true;
             p.THRESHOLD = 0.1f;
         }},
        {"the eraser switched on", [] (auto& p) { p.INPUTMODE = true; }},
    };
    // A side-chain bus whose tone counts its channels as signal channels keeps the read-out apart;
    // without one, each output channel's parts recombine inside the merged filter.
    for (const auto& sidechain : {Set::stereo(), Set::disabled()})
        for (double rate : {48000.0, 96000.0})
            for (const auto& k : cases)
                for (int block : {512, 17})
                {
                    SCOPED_TRACE (juce::String (k.name) + " at " + juce::String (rate) + " Hz, block "
                                  + juce::String (block) + ", side-chain " + sidechain.getDescription());
                    Pair pair (Set::stereo(), Set::stereo(), rate, block, sidechain);
                    pair.set ([&] (VostrelAudioProcessor& p) { desk (p, rate); });
                    juce::Random noise (11);
                    const int half = rate > 50000.0 ? 9000 : 6000;
                    run (pair, {block}, half, noise, tight);
                    ASSERT_TRUE (pair.block.p->strip.linearStagesMerged());
                    EXPECT_EQ (pair.block.p->strip.linearStagesRouted(), sidechain.size() == 0);
                    // The change, then long enough for the stages to settle and merge again.
                    expectSame (run (pair, {block}, 2 * half, noise, tight, k.change), tight);
                    EXPECT_TRUE (pair.block.p->strip.linearStagesMerged() || pair.block.p->INPUTMODE.load());
                }
}

// Without a side-chain bus, every input of a multichannel layout with an LFE is a signal channel
// and an output: the sub distribution then runs over whole stretches of the block.
TEST (BlockPath, multichannelSubDistributionWithoutSidechain)
{
    juce::Random settings (21), noise (4);
    for (const auto& layout : {layouts[3], layouts[4]})
        for (int block : {512, 17})
            for (int k = 0; k < 3; ++k)
            {
                SCOPED_TRACE (layout.out.getDescription() + ", block " + juce::String (block) + ", settings "
                              + juce::String (k));
                Pair pair (layout.in, layout.out, 48000.0, block, Set::disabled());
                const juce::int64 seed = settings.nextInt64();
                pair.set ([&] (VostrelAudioProcessor& p)
                          {
                              juce::Random r (seed);
                              randomise (p, r, 48000.0);
                              p.INPUTMODE = false;
                              p.BYPASS_CROSSOVER = true;
                              p.OUTCOMPRESSOR = k == 2;
                              p.COMP_SC = false;
                          });
                expectSame (run (pair, {block}, 8000, noise, multichannel), multichannel);
            }
}

// Without a side-chain bus the detectors take the first input channel, which the strip overwrites
// with its output: every channel's detector must still hear the input.
TEST (BlockPath, sidechainFromTheFirstInputWithoutASidechainBus)
{
    juce::Random settings (33), noise (9);
    for (int block : {512, 17})
        for (int k = 0; k < 4; ++k)
        {
            SCOPED_TRACE ("block " + juce::String (block) + ", settings " + juce::String (k));
            Pair pair (Set::stereo(), Set::stereo(), 48000.0, block, Set::disabled());
            const juce::int64 seed = settings.nextInt64();
            pair.set ([&] (VostrelAudioProcessor& p)
                      {
                          juce::Random r (seed);
                          randomise (p, r, 48000.0);
                          p.INPUTMODE = false;
                          p.NOISEGATE = k % 2 == 0;
                          p.NG_SC = true;
                          p.OUTCOMPRESSOR = k % 2 == 1;
                          p.COMP_SC = true;
                      });
            expectSame (run (pair, {block}, 12000, noise, tight), tight);
            EXPECT_TRUE (pair.block.p->strip.linearStagesMerged());
        }
}
