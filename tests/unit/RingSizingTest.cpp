#include <gtest/gtest.h>

#include "ProcessorHarness.h"

#include <cmath>

// The rings hold only the channels and the length the prepared layout and rate can use. Sizing
// them must never shorten a filter, and a host that breaks its own promises (more channels than
// prepared, a lower rate after a long design) must not take the processing outside the rings.

namespace
{
using Set = juce::AudioChannelSet;

/** Lowest corners with every stage on: the longest chain the controls can ask for. */
void longestChain (VostrelAudioProcessor& p, double rate, bool bells)
{
    p.CROSSOVER = CROSSOVER_RANGE.start;
    p.BYPASS_CROSSOVER = true;
    p.HIGHF = HIGHF_RANGE.start;
    p.HIGHMIDF = HIGHMIDF_RANGE.start;
    p.LOWMIDF = LOWMIDF_RANGE.start;
    p.LOWF = LOWF_RANGE.start;
    p.HG = p.HIGHMIDG = p.LOWMIDG = p.LG = 1.0f;
    p.HIGHBELL = p.HIGHMIDBELL = p.LOWMIDBELL = p.LOWBELL = bells;
    p.LOWPASS = LOWPASS_RANGE.start;
    p.LOWPASSIN = true;
    p.WINDOWS = 9;
    p.NOISEGATE = true;
    p.lookAheadSamples = NG_LOOK_AHEAD_RANGE.end / 1000.0f * (float) rate;
    p.quarterPeriod = VostrelAudioProcessor::computeQuarterPeriod (rate, p.CROSSOVER);
    p.firDesignRequest = 2;
}

void fillNoise (juce::AudioBuffer<float>& b, juce::Random& r)
{
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = 0; i < b.getNumSamples(); ++i)
            b.setSample (c, i, r.nextFloat() - 0.5f);
}
} // namespace

// The prepared ring is long enough for the longest chain at every rate: the design gives the
// filters the lengths it gives them in a ring of the full capacity.
TEST (RingSizing, longestChainIsNotShortenedAtAnyRate)
{
    for (double rate : {22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0})
        for (bool bells : {true, false})
        {
            SCOPED_TRACE (juce::String (rate) + " Hz, bells " + juce::String ((int) bells));
            ProcessorHarness h (Set::stereo(), Set::stereo(), Set::stereo(), rate, 512);
            auto& p = *h.p;
            longestChain (p, rate, bells);
            auto buffer = h.makeBuffer (64);
            h.run (buffer);

            vostrel::FirDesignSettings s;
            s.sampleRate = (int) rate;
            s.windows = p.WINDOWS;
            s.crossover = p.CROSSOVER;
            s.crossoverOn = true;
            s.highF = p.HIGHF, s.highMidF = p.HIGHMIDF, s.lowMidF = p.LOWMIDF, s.lowF = p.LOWF;
            s.highG = s.highMidG = s.lowMidG = s.lowG = 1.0f;
            s.highBell = s.highMidBell = s.lowMidBell = s.lowBell = bells;
            s.lowpassF = p.LOWPASS;
            s.lowpassOn = true;
            s.quarterPeriod = p.quarterPeriod;
            s.lookAheadSamples = (int) std::nearbyint (p.lookAheadSamples.load());
            s.ringCapacity = vostrel::firRingCapacity;
            auto bank = std::make_unique<vostrel::FirFilterBank>();
            const auto full = vostrel::designFirFilters (s, *bank);

            EXPECT_EQ (p.strip.rings.ringLast, full.ringLast);
            EXPECT_EQ (p.strip.lowH, full.low.H);
            EXPECT_EQ (p.strip.crossoverH, full.crossover.H);
            EXPECT_EQ (p.strip.lowMidH, full.lowMid.H);
            EXPECT_LT (p.strip.rings.ringLast, p.strip.rings[vostrel::inputRing].length());
        }
}

// A host that sends more channels than it prepared: the channels the rings hold are processed,
// the others pass as they came, and nothing reads or writes outside the rings.
TEST (RingSizing, moreChannelsThanPreparedPassThrough)
{
    ProcessorHarness h (Set::stereo(), Set::stereo(), Set::disabled(), 48000.0, 256);
    auto& p = *h.p;
    p.LG = 1.0f;
    p.firDesignRequest = 2;
    const int slots = p.strip.ringChannels();
    ASSERT_LT (slots, 12);

    juce::Random r (1);
    for (int block : {256, 1, 17, 1024})
    {
        juce::AudioBuffer<float> buffer (12, block), input (12, block);
        fillNoise (buffer, r);
        input.makeCopyOf (buffer);
        h.run (buffer);
        for (int c = slots; c < 12; ++c)
            for (int i = 0; i < block; ++i)
                ASSERT_EQ (buffer.getSample (c, i), input.getSample (c, i)) << "channel " << c;
        for (int c = 0; c < slots; ++c)
            for (int i = 0; i < block; ++i)
                ASSERT_TRUE (std::isfinite (buffer.getSample (c, i)));
    }
}

// The design made at a high rate stays in use after the host prepares a lower rate (no design is
// requested then), so the rings must keep its length until the next design.
TEST (RingSizing, lowerRateKeepsTheCurrentDesignInsideTheRings)
{
    ProcessorHarness h (Set::create7point1point2(), Set::create7point1point2(), Set::stereo(), 192000.0, 512);
    auto& p = *h.p;
    longestChain (p, 192000.0, true);
    juce::Random r (2);
    auto buffer = h.makeBuffer (512);
    fillNoise (buffer, r);
    h.run (buffer);
    const int designed = p.strip.rings.ringLast;

    p.prepareToPlay (44100.0, 512);
    EXPECT_GT (p.strip.rings[vostrel::inputRing].length(), designed);
    for (int b = 0; b < 8; ++b)
    {
        fillNoise (buffer, r);
        h.run (buffer);
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            ASSERT_TRUE (std::isfinite (buffer.getSample (c, 511)));
    }

    // The next design at the new rate fits the shorter ring.
    p.firDesignRequest = 2;
    h.run (buffer);
    EXPECT_LT (p.strip.rings.ringLast, designed);
    EXPECT_LT (p.strip.rings.ringLast, p.strip.rings[vostrel::inputRing].length());
}
