/*
 * Tests the frame around the strip's stages on blocks driven directly through a harness. It covers
 * how each channel's first sample decides the signal channel count, what AUTO and FILL do with
 * that count, and the balance and MASTER gains. It also covers bypass and mute, and the peak, VU
 * and overload meters.
 */
#include <gtest/gtest.h>

#include "ProcessorHarness.h"

#include <cmath>

namespace
{
using Set = juce::AudioChannelSet;

/** The strip as construction leaves it: balance gains still at 0.5. */
ProcessorHarness strip (const Set& in, const Set& out)
{
    // Balance::initial keeps the gains at 0.5; tests that need unity set balanceGainLeft and
    // balanceGainRight themselves.
    return ProcessorHarness (in, out, Set::stereo(), 48000.0, 512, ProcessorHarness::Balance::initial);
}
} // namespace

namespace
{
// offset lets a later buffer continue the same wave.
void fillSine (juce::AudioBuffer<float>& b, int channel, float amplitude, double freq, double rate, int offset = 0)
{
    for (int i = 0; i < b.getNumSamples(); ++i)
        b.setSample (channel, i,
                     amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * freq * (i + offset) / rate));
}
} // namespace

TEST (BlockFrame, exactZeroFirstSampleMeansMonoAndAutoOffLeavesTheRest)
{
    auto h = strip (Set::stereo(), Set::stereo());
    auto& p = h.p;
    p->AUTO = false;
    auto b = h.makeBuffer (64);
    for (int i = 0; i < 64; ++i)
    {
        b.setSample (0, i, 0.25f);
        // Only the first sample decides: the right channel's exact 0 there makes it silent, though
        // every later sample is 0.5.
        b.setSample (1, i, i == 0 ? 0.0f : 0.5f);
    }
    h.run (b);
    EXPECT_EQ (p->signalChannelCount, 1);
    EXPECT_EQ (p->activeChannelCount.load(), 1);
    EXPECT_FALSE (p->FILL.load());
    EXPECT_FLOAT_EQ (b.getSample (1, 10), 0.5f) << "an inactive channel keeps its input";
    EXPECT_FLOAT_EQ (b.getSample (0, 10), 0.5f * 0.25f) << "initial balance gain is 0.5";
}

TEST (BlockFrame, autoWithOneSignalChannelWritesTheOtherFromItsLastValue)
{
    auto h = strip (Set::stereo(), Set::stereo());
    auto& p = h.p;
    auto b = h.makeBuffer (32);
    for (int i = 0; i < 32; ++i)
    {
        b.setSample (0, i, 0.25f);
        b.setSample (1, i, i == 0 ? 0.0f : 0.5f);
    }
    // With AUTO on, the strip keeps both channels active and writes channel 1 itself instead of
    // leaving its input there.
    h.run (b);
    EXPECT_EQ (p->signalChannelCount, 1);
    EXPECT_EQ (p->activeChannelCount.load(), 2);
    EXPECT_FALSE (p->FILL.load());
    EXPECT_FLOAT_EQ (b.getSample (1, 31), 0.0f); // hiNow[1] never held anything else
}

TEST (BlockFrame, countsSurviveSilenceAndFillFollowsAuto)
{
    auto h = strip (Set::stereo(), Set::stereo());
    auto& p = h.p;
    auto b = h.makeBuffer (16);
    b.setSample (0, 0, 0.1f);
    b.setSample (1, 0, 0.1f);
    h.run (b);
    EXPECT_EQ (p->signalChannelCount, 2);
    EXPECT_TRUE (p->FILL.load());

    // An all-silent block leaves the count where it was, while a block with signal on one channel
    // only lowers it.
    auto silent = h.makeBuffer (16);
    h.run (silent);
    EXPECT_EQ (p->signalChannelCount, 2);

    silent.setSample (0, 0, std::numeric_limits<float>::quiet_NaN()); // NaN counts as signal
    h.run (silent);
    EXPECT_EQ (p->signalChannelCount, 1);

    p->AUTO = false;
    auto again = h.makeBuffer (16);
    h.run (again);
    EXPECT_FALSE (p->FILL.load());
}

TEST (BlockFrame, monoPassesAtUnityOnceBalanceIsSet)
{
    auto h = strip (Set::mono(), Set::mono());
    auto& p = h.p;
    p->balanceGainLeft = 1.0f;
    p->balanceGainRight = 1.0f;
    p->MASTER = 0.5f;
    auto b = h.makeBuffer (128);
    fillSine (b, 0, 0.8f, 440.0, 48000.0);
    juce::AudioBuffer<float> input (b);
    h.run (b);
    // With unity balance, the output must equal MASTER times the input at every sample.
    for (int i = 0; i < 128; ++i)
        ASSERT_FLOAT_EQ (b.getSample (0, i), 0.5f * input.getSample (0, i)) << i;
}

TEST (BlockFrame, balanceSkipsTheLfePair)
{
    auto h = strip (Set::create5point1(), Set::create5point1());
    auto& p = h.p;
    p->balanceGainLeft = 2.0f;
    p->balanceGainRight = 0.0f;
    p->SUBLVL = 50.0f;
    auto b = h.makeBuffer (8);
    // Inputs run from 0.1 to 0.6 by channel, so each output shows which gains reached it: channel
    // 4 holds 0.5 and must come out 0.5, its 2.0 balance gain included, while channel 5's 0.6
    // meets gain 0.
    for (int c = 0; c < 6; ++c)
        for (int i = 0; i < 8; ++i)
            b.setSample (c, i, 0.1f * (float) (c + 1));
    h.run (b);
    ASSERT_TRUE (p->outputLfe);
    // Channels 2 and 3 are the LFE pair: MASTER alone. Even channels double, odd ones vanish.
    EXPECT_NEAR (b.getSample (0, 7), 2.0f * 0.5f * 0.1f, 1e-6f);
    EXPECT_NEAR (b.getSample (1, 7), 0.0f, 1e-6f);
    EXPECT_NEAR (b.getSample (4, 7), 2.0f * 0.5f * 0.5f, 1e-6f);
    EXPECT_NEAR (b.getSample (5, 7), 0.0f, 1e-6f);
    EXPECT_NEAR (b.getSample (2, 7), 0.5f * 0.3f, 1e-6f);
    EXPECT_NEAR (b.getSample (3, 7), 0.5f * 0.4f, 1e-6f);
}

TEST (BlockFrame, peakLevelAndOverloadOnTheProcessedPath)
{
    auto h = strip (Set::mono(), Set::mono());
    auto& p = h.p;
    p->balanceGainLeft = 1.0f;
    auto b = h.makeBuffer (4);
    const float x[] = {0.0f, 1.5f, 0.3f, 0.4f};
    for (int i = 0; i < 4; ++i)
        b.setSample (0, i, x[i]);
    // Although 1.5 passed earlier in the block, the peak afterwards is 0.5, and the overload flag
    // is still raised.
    h.run (b);
    EXPECT_NEAR (p->peakLevel.load(), 0.5f, 1e-6f) << "the last sample's sqrt(0.3^2 + 0.4^2)";
    EXPECT_TRUE (p->overloadFlag.load());
}

TEST (BlockFrame, bypassScalesByMasterAndNeverOverloads)
{
    auto h = strip (Set::stereo(), Set::stereo());
    auto& p = h.p;
    p->BYPASS = true;
    p->MASTER = 0.5f;
    auto b = h.makeBuffer (4);
    const float x[] = {0.0f, 4.0f, 0.3f, 0.4f};
    for (int i = 0; i < 4; ++i)
        b.setSample (0, i, x[i]);
    h.run (b);
    for (int i = 0; i < 4; ++i)
        EXPECT_FLOAT_EQ (b.getSample (0, i), 0.5f * x[i]);
    // Bypass outputs 0, 2, 0.15 and 0.2. The measure over two successive samples is largest for 2
    // and 0.15, sqrt(4 + 0.0225), and the 2.0 output does not set overload.
    EXPECT_NEAR (p->peakLevel.load(), std::sqrt (2.0f * 2.0f + 0.15f * 0.15f), 1e-5f) << "block maximum";
    EXPECT_FALSE (p->overloadFlag.load());
    EXPECT_GT (p->vuLevel.load(), 0.0f);
}

// The bypass path's meters over whole blocks of every length (more than one metering stretch, a
// stretch and a bit, a single sample), against the step-by-step form: the block's largest peak
// measure exactly, the VU within single-precision rounding, across blocks.
TEST (BlockFrame, bypassMetersFollowTheStepByStepForm)
{
    auto h = strip (Set::stereo(), Set::stereo());
    auto& p = h.p;
    p->BYPASS = true;
    p->MASTER = 1.0f;
    juce::Random noise (12);
    // Per-sample decay of a 60 ms time constant at 48 kHz.
    const float e = std::exp (-(1.0f / 48000.0f) / 0.06f);
    // previous and vu live outside the block loop, so the reference carries its state across
    // blocks as the processor must.
    float vu = 0.0f, previous[2] = {};
    for (int n : {700, 257, 1, 64, 3000})
    {
        auto b = h.makeBuffer (n);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
                b.setSample (c, i, (noise.nextFloat() * 2.0f - 1.0f) * (c == 0 ? 0.9f : 0.3f));
        float largest = 0.0f;
        for (int i = 0; i < n; ++i)
        {
            float sum = 0.0f;
            for (int c = 0; c < 2; ++c)
            {
                const float y = b.getSample (c, i);
                sum += y;
                // Peak measure per channel: this sample's square plus the one before it, kept as
                // the largest over the block.
                largest = std::max (largest, y * y + previous[c] * previous[c]);
                previous[c] = y;
            }
            const float target = std::abs (sum) * 2.0f / 2.0f;
            // Both branches are equal in exact arithmetic and differ only in rounding, which the
            // relative 1e-5 tolerance below covers; the peak, a plain maximum, is compared
            // exactly.
            vu = target > vu ? vu + (1.0f - e) * (target - vu) : target + e * (vu - target);
        }
        h.run (b);
        SCOPED_TRACE ("block of " + juce::String (n));
        EXPECT_EQ (p->peakLevel.load(), std::sqrt (largest));
        EXPECT_NEAR (p->vuLevel.load(), vu, 1.0e-5f * vu);
        EXPECT_FALSE (p->overloadFlag.load());
    }
}

TEST (BlockFrame, muteSilencesAndTheVuDecaysWithItsTimeConstant)
{
    auto h = strip (Set::stereo(), Set::stereo());
    auto& p = h.p;
    p->balanceGainLeft = 1.0f;
    p->balanceGainRight = 1.0f;
    auto b = h.makeBuffer (4800);
    fillSine (b, 0, 0.5f, 100.0, 48000.0);
    fillSine (b, 1, 0.5f, 100.0, 48000.0);
    h.run (b);
    const float before = p->vuLevel.load();
    ASSERT_GT (before, 0.1f);

    p->MUTE = true;
    p->BYPASS = true; // mute wins
    auto m = h.makeBuffer (2880); // 60 ms
    fillSine (m, 0, 0.5f, 100.0, 48000.0);
    h.run (m);
    EXPECT_EQ (m.getMagnitude (0, 2880), 0.0f);
    EXPECT_EQ (p->peakLevel.load(), 0.0f);
    // 2880 samples at 48 kHz are one 60 ms time constant, so the VU falls to 1/e of its level.
    EXPECT_NEAR (p->vuLevel.load(), before * std::exp (-1.0f), before * 0.01f);
}

TEST (BlockFrame, vuSettlesOnTheRectifiedAverageOfTheOutputSum)
{
    auto h = strip (Set::stereo(), Set::stereo());
    auto& p = h.p;
    p->balanceGainLeft = 1.0f;
    p->balanceGainRight = 1.0f;
    // One second is about 17 time constants, so the VU has settled; 4/pi is about 1.27.
    auto b = h.makeBuffer (48000);
    fillSine (b, 0, 1.0f, 1000.0, 48000.0);
    fillSine (b, 1, 1.0f, 1000.0, 48000.0);
    h.run (b);
    // Same full-scale sine on both channels: S = 2 sine, n = 2, target 2|sine| averages 4/pi.
    EXPECT_NEAR (p->vuLevel.load(), 4.0f / juce::MathConstants<float>::pi, 0.03f);
}

TEST (BlockFrame, oddBlockSizesAndEmptyBuffersStayFinite)
{
    auto h = strip (Set::create7point1point2(), Set::create7point1point2());
    auto& p = h.p;
    juce::Random random (1);
    // Size 0 is included: an empty block must leave the meters finite too. Every buffer channel,
    // side-chain included, gets noise in [-1, 1).
    for (int size : {1, 7, 0, 333, 4096})
    {
        auto b = h.makeBuffer (size);
        for (int c = 0; c < b.getNumChannels(); ++c)
            for (int i = 0; i < size; ++i)
                b.setSample (c, i, random.nextFloat() * 2.0f - 1.0f);
        h.run (b);
        for (int c = 0; c < b.getNumChannels(); ++c)
            for (int i = 0; i < size; ++i)
                ASSERT_TRUE (std::isfinite (b.getSample (c, i)));
    }
    EXPECT_TRUE (std::isfinite (p->vuLevel.load()));
}
