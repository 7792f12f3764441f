#include <gtest/gtest.h>

#include "ProcessorHarness.h"
#include "dsp/Routing.h"

#include <cmath>
#include <vector>

namespace
{
using Set = juce::AudioChannelSet;

constexpr float untouched = 777.0f; // sentinel in hiNow slots the routing must not write

/** Rings filled by hand: channel c holds a[c] = c + 1 at hiRead and b[c] = 10 (c + 1) at loRead;
    the read-out values are hiNow = a and loNow = l[c] = 100 (c + 1). */
struct RingFixture
{
    static constexpr int hiRead = 10, loRead = 7, size = 50;

    RingFixture()
    {
        for (int c = 0; c < ChannelRing::numChannels; ++c)
        {
            hi (c, hiRead) = a (c);
            hi (c, loRead) = b (c);
            hiNow[c] = a (c);
            loNow[c] = l (c);
        }
    }

    static float a (int c) { return (float) (c + 1); }
    static float b (int c) { return 10.0f * (float) (c + 1); }
    static float l (int c) { return 100.0f * (float) (c + 1); }

    RoutingContext context()
    {
        RoutingContext x {hi, lo, hiNow, loNow};
        x.hiRead = hiRead;
        x.loRead = loRead;
        x.ringSize = size;
        return x;
    }

    ChannelRing hi, lo;
    float hiNow[ChannelRing::numChannels] = {};
    float loNow[ChannelRing::numChannels] = {};
};
} // namespace

TEST (Routing, recombinationTables)
{
    // hG = 0.75 and sG = 0.25 keep the two contributions apart. Expected values are worked out by hand
    // from a, b and l above; `untouched` marks a slot that must keep its previous value.
    struct Case
    {
        const char* name;
        bool crossoverOn;
        int sig, act;
        bool fill, inLfe, outLfe;
        float hG, sG;
        std::vector<float> expected;
    };
    const float u = untouched;
    const std::vector<Case> cases = {
        // Crossover off: both rings hold the full band; the sub is read at loRead.
        {"mono", false, 1, 1, false, false, false, 0.75f, 0.25f, {3.25f, u}},
        {"mono, equal weights", false, 1, 1, false, false, false, 0.5f, 0.5f, {5.5f, u}},
        {"stereo, FILL false: sub from the mean", false, 2, 2, false, false, false, 0.75f, 0.25f, {4.5f, 5.25f, u}},
        {"stereo, FILL true, act 4", false, 2, 4, true, false, false, 0.75f, 0.25f, {4.5f, 5.25f, 4.5f, 5.25f, u}},
        {"stereo, FILL true, act 3: difference on the last", false, 2, 3, true, false, false, 0.75f, 0.25f,
         {4.5f, 5.25f, -0.375f, u}},
        {"5.1 in and out: LFE from its low part", false, 6, 6, false, true, true, 0.75f, 0.25f,
         {0.75f, 1.5f, 2.25f, 100.0f, 3.75f, 4.5f, u}},
        {"LFE on the output only: read-out passes", false, 6, 6, false, false, true, 0.75f, 0.25f,
         {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, u}},
        {"LFE on the input only: read-out passes", false, 6, 6, false, true, false, 0.75f, 0.25f,
         {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, u}},
        {"three channels, no LFE", false, 3, 3, false, false, false, 0.75f, 0.25f, {3.25f, 6.5f, 9.75f, u}},
        {"SUBLVL 100, crossover off: the sub read only", false, 1, 1, false, false, false, 0.0f, 1.0f, {10.0f, u}},
        {"inverted sub", false, 1, 1, false, false, false, 0.75f, -0.25f, {-1.75f, u}},

        // Crossover on: high part from hiNow, low part from loNow.
        {"split, mono", true, 1, 1, false, false, false, 0.75f, 0.25f, {25.75f, u}},
        {"split, SUBLVL 100: only the low part", true, 1, 1, false, false, false, 0.0f, 1.0f, {100.0f, u}},
        {"split, INVERT flips only the sub", true, 1, 1, false, false, false, 0.75f, -0.25f, {-24.25f, u}},
        {"split, INVERT at SUBLVL 0 changes nothing", true, 1, 1, false, false, false, 1.0f, -0.0f, {1.0f, u}},
        {"split, stereo, FILL false", true, 2, 2, false, false, false, 0.75f, 0.25f, {25.75f, 51.5f, u}},
        {"split, stereo fill into 4", true, 2, 4, true, false, false, 0.75f, 0.25f, {25.75f, 51.5f, 25.75f, 51.5f, u}},
        {"split, stereo into 3: channel 2 untouched", true, 2, 3, true, false, false, 0.75f, 0.25f,
         {25.75f, 51.5f, u, u}},
        // Stereo into 5.1: L, R keep hG x own high part; centre hG (L + R); LFE 2 sG (1.5 lowL + 0.5 lowR);
        // surrounds hG x +-(L - R)/2.
        {"split, stereo into 5.1", true, 2, 6, true, false, true, 0.75f, 0.25f,
         {0.75f, 1.5f, 2.25f, 125.0f, -0.375f, 0.375f, u}},
        {"split, stereo into 7.1: surrounds halved", true, 2, 8, true, false, true, 0.75f, 0.25f,
         {0.75f, 1.5f, 2.25f, 125.0f, -0.1875f, 0.1875f, -0.1875f, 0.1875f, u}},
        {"split, three channels, no output LFE", true, 3, 3, false, false, false, 0.75f, 0.25f,
         {25.75f, 51.5f, 77.25f, u}},
    };

    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.name);
        RingFixture f;
        for (int c = 0; c < ChannelRing::numChannels; ++c)
            if (c >= (int) k.expected.size() || k.expected[(size_t) c] == untouched)
                f.hiNow[c] = untouched;

        auto x = f.context();
        x.crossoverOn = k.crossoverOn;
        x.signalChannels = k.sig;
        x.activeChannels = k.act;
        x.fill = k.fill;
        x.inputLfe = k.inLfe;
        x.outputLfe = k.outLfe;
        x.highGain = k.hG;
        x.subGain = k.sG;
        routeChannels (x);

        for (size_t c = 0; c < k.expected.size(); ++c)
            EXPECT_NEAR (f.hiNow[c], k.expected[c], 1.0e-5) << "channel " << c;
    }
}

TEST (Routing, multichannelSubDistribution)
{
    // 5.1 with the crossover on, quarterPeriod 5: q = 4, half = 2, so iA = hiRead - 4, iB = hiRead - 2,
    // iC = loRead - 2. Envelopes e = |(Lo(iA), Lo(hiRead))| are 5, 0, 10, -, 5, 0 (E = 20) and channel 3's
    // high part at iB is 40, so k = 2. Channel c's high part at iB is c + 1 and its low part at iC is c + 1.
    struct Case
    {
        const char* name;
        int hiRead, loRead;
        bool silent;
        std::vector<float> expected;
    };
    const std::vector<Case> cases = {
        {"envelopes", 10, 7, false, {8.25f, 1.5f, 17.25f, -0.75f, 11.25f, 4.5f}},
        {"positions wrap below 0", 1, 0, false, {8.25f, 1.5f, 17.25f, -0.75f, 11.25f, 4.5f}},
        // Silent envelopes: nothing to spread in proportion to, so channel 3's high part is dropped.
        {"silent envelopes", 10, 7, true, {0.75f, 1.5f, 2.25f, -0.75f, 3.75f, 4.5f}},
    };
    const float pairs[6][2] = {{3.0f, 4.0f}, {0.0f, 0.0f}, {6.0f, 8.0f}, {0.0f, 0.0f}, {0.0f, 5.0f}, {0.0f, 0.0f}};

    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.name);
        RingFixture f;
        const int size = RingFixture::size;
        const auto wrap = [size] (int p) { return p < 0 ? p + size : p; };
        const int iA = wrap (k.hiRead - 4), iB = wrap (k.hiRead - 2), iC = wrap (k.loRead - 2);
        for (int c = 0; c < 6; ++c)
        {
            f.lo (c, iA) = k.silent ? 0.0f : pairs[c][0];
            f.lo (c, k.hiRead) = k.silent ? 0.0f : pairs[c][1];
            f.hi (c, iB) = c == 3 ? 40.0f : (float) (c + 1);
            f.lo (c, iC) = (float) (c + 1);
        }
        f.hiNow[6] = untouched;

        auto x = f.context();
        x.hiRead = k.hiRead;
        x.loRead = k.loRead;
        x.crossoverOn = true;
        x.signalChannels = 6;
        x.activeChannels = 6;
        x.inputLfe = true;
        x.outputLfe = true;
        x.quarterPeriod = 5;
        x.highGain = 0.75f;
        x.subGain = 0.25f;
        routeChannels (x);

        for (int c = 0; c < 6; ++c)
        {
            ASSERT_TRUE (std::isfinite (f.hiNow[c])) << c;
            EXPECT_NEAR (f.hiNow[c], k.expected[(size_t) c], 1.0e-5) << "channel " << c;
        }
        EXPECT_EQ (f.hiNow[6], untouched);
    }
}

//==============================================================================
// Through the processor at PHASE 0 with the crossover off: both reads hit the same sample.

TEST (RoutingProcessor, phaseZeroLayouts)
{
    struct Case
    {
        const char* name;
        Set in, out;
        bool autoOn;
        float hG, sG;
        bool invert;
        // output[c] = own x gain[c] + mean of channels 0 and 1 x meanGain[c]
        std::vector<float> ownGain, meanGain;
    };
    const std::vector<Case> cases = {
        {"mono at SUBLVL 50: unity", Set::mono(), Set::mono(), true, 0.5f, 0.5f, false, {1.0f}, {0.0f}},
        {"mono, INVERT", Set::mono(), Set::mono(), true, 0.75f, 0.25f, true, {0.5f}, {0.0f}},
        {"mono, INVERT at SUBLVL 0", Set::mono(), Set::mono(), true, 1.0f, 0.0f, true, {1.0f}, {0.0f}},
        {"stereo, FILL false", Set::stereo(), Set::stereo(), false, 0.5f, 0.5f, false, {0.5f, 0.5f}, {0.5f, 0.5f}},
        {"stereo, FILL true", Set::stereo(), Set::stereo(), true, 0.5f, 0.5f, false, {0.5f, 0.5f}, {0.5f, 0.5f}},
        {"stereo, INVERT", Set::stereo(), Set::stereo(), false, 0.75f, 0.25f, true, {0.75f, 0.75f}, {-0.25f, -0.25f}},
        // Both buses carry an LFE: every channel gets hG (channel 3 sG) of itself.
        {"7.1.2 at SUBLVL 50", Set::create7point1point2(), Set::create7point1point2(), true, 0.5f, 0.5f, false,
         std::vector<float> (10, 0.5f), std::vector<float> (10, 0.0f)},
        {"5.1, LFE level 0.25", Set::create5point1(), Set::create5point1(), true, 0.75f, 0.25f, false,
         {0.75f, 0.75f, 0.75f, 0.25f, 0.75f, 0.75f}, std::vector<float> (6, 0.0f)},
    };

    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.name);
        ProcessorHarness h (k.in, k.out);
        h.p->AUTO = k.autoOn;
        h.p->highBandGain = k.hG;
        h.p->subBandGain = k.sG;
        h.p->INVERT = k.invert;
        const int channels = (int) k.ownGain.size();
        ASSERT_EQ (h.p->getTotalNumOutputChannels(), channels);

        auto buffer = h.makeBuffer (256);
        juce::Random rng (5);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < 256; ++i)
                buffer.setSample (c, i, (i == 0 ? 0.5f : 0.0f) + rng.nextFloat() - 0.5f);
        const juce::AudioBuffer<float> input (buffer);
        h.run (buffer);

        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < 256; ++i)
            {
                const float mean = channels >= 2 ? 0.5f * (input.getSample (0, i) + input.getSample (1, i)) : 0.0f;
                const float expected = k.ownGain[(size_t) c] * input.getSample (c, i) + k.meanGain[(size_t) c] * mean;
                ASSERT_NEAR (buffer.getSample (c, i), expected, 1.0e-6) << "channel " << c << " sample " << i;
            }
    }
}
