#include <gtest/gtest.h>

#include "TestHelpers.h"

#include <cmath>

using namespace testing_support;

namespace
{
void fillSine (juce::AudioBuffer<float>& b, int channel, float amplitude, double freq, double rate, int offset = 0)
{
    for (int i = 0; i < b.getNumSamples(); ++i)
        b.setSample (channel, i,
                     amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * freq * (i + offset) / rate));
}
} // namespace

TEST (BlockFrame, exactZeroFirstSampleMeansMonoAndAutoOffLeavesTheRest)
{
    auto p = makeProcessor (Set::stereo(), Set::stereo());
    p->AUTO = false;
    auto b = makeBuffer (*p, 64);
    for (int i = 0; i < 64; ++i)
    {
        b.setSample (0, i, 0.25f);
        b.setSample (1, i, i == 0 ? 0.0f : 0.5f);
    }
    process (*p, b);
    EXPECT_EQ (p->signalChannelCount, 1);
    EXPECT_EQ (p->activeChannelCount.load(), 1);
    EXPECT_FALSE (p->FILL.load());
    EXPECT_FLOAT_EQ (b.getSample (1, 10), 0.5f) << "an inactive channel keeps its input";
    EXPECT_FLOAT_EQ (b.getSample (0, 10), 0.5f * 0.25f) << "initial balance gain is 0.5";
}

TEST (BlockFrame, autoWithOneSignalChannelWritesTheOtherFromItsLastValue)
{
    auto p = makeProcessor (Set::stereo(), Set::stereo());
    auto b = makeBuffer (*p, 32);
    for (int i = 0; i < 32; ++i)
    {
        b.setSample (0, i, 0.25f);
        b.setSample (1, i, i == 0 ? 0.0f : 0.5f);
    }
    process (*p, b);
    EXPECT_EQ (p->signalChannelCount, 1);
    EXPECT_EQ (p->activeChannelCount.load(), 2);
    EXPECT_FALSE (p->FILL.load());
    EXPECT_FLOAT_EQ (b.getSample (1, 31), 0.0f); // hiNow[1] never held anything else
}

TEST (BlockFrame, countsSurviveSilenceAndFillFollowsAuto)
{
    auto p = makeProcessor (Set::stereo(), Set::stereo());
    auto b = makeBuffer (*p, 16);
    b.setSample (0, 0, 0.1f);
    b.setSample (1, 0, 0.1f);
    process (*p, b);
    EXPECT_EQ (p->signalChannelCount, 2);
    EXPECT_TRUE (p->FILL.load());

    auto silent = makeBuffer (*p, 16);
    process (*p, silent);
    EXPECT_EQ (p->signalChannelCount, 2);

    silent.setSample (0, 0, std::numeric_limits<float>::quiet_NaN()); // NaN counts as signal
    process (*p, silent);
    EXPECT_EQ (p->signalChannelCount, 1);

    p->AUTO = false;
    auto again = makeBuffer (*p, 16);
    process (*p, again);
    EXPECT_FALSE (p->FILL.load());
}

TEST (BlockFrame, monoPassesAtUnityOnceBalanceIsSet)
{
    auto p = makeProcessor (Set::mono(), Set::mono());
    p->balanceGainLeft = 1.0f;
    p->balanceGainRight = 1.0f;
    p->MASTER = 0.5f;
    auto b = makeBuffer (*p, 128);
    fillSine (b, 0, 0.8f, 440.0, 48000.0);
    juce::AudioBuffer<float> input (b);
    process (*p, b);
    for (int i = 0; i < 128; ++i)
        ASSERT_FLOAT_EQ (b.getSample (0, i), 0.5f * input.getSample (0, i)) << i;
}

TEST (BlockFrame, balanceSkipsTheLfePair)
{
    auto p = makeProcessor (Set::create5point1(), Set::create5point1());
    p->balanceGainLeft = 2.0f;
    p->balanceGainRight = 0.0f;
    p->SUBLVL = 50.0f;
    auto b = makeBuffer (*p, 8);
    for (int c = 0; c < 6; ++c)
        for (int i = 0; i < 8; ++i)
            b.setSample (c, i, 0.1f * (float) (c + 1));
    process (*p, b);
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
    auto p = makeProcessor (Set::mono(), Set::mono());
    p->balanceGainLeft = 1.0f;
    auto b = makeBuffer (*p, 4);
    const float x[] = {0.0f, 1.5f, 0.3f, 0.4f};
    for (int i = 0; i < 4; ++i)
        b.setSample (0, i, x[i]);
    process (*p, b);
    EXPECT_NEAR (p->peakLevel.load(), 0.5f, 1e-6f) << "the last sample's sqrt(0.3^2 + 0.4^2)";
    EXPECT_TRUE (p->overloadFlag.load());
}

TEST (BlockFrame, bypassScalesByMasterAndNeverOverloads)
{
    auto p = makeProcessor (Set::stereo(), Set::stereo());
    p->BYPASS = true;
    p->MASTER = 0.5f;
    auto b = makeBuffer (*p, 4);
    const float x[] = {0.0f, 4.0f, 0.3f, 0.4f};
    for (int i = 0; i < 4; ++i)
        b.setSample (0, i, x[i]);
    process (*p, b);
    for (int i = 0; i < 4; ++i)
        EXPECT_FLOAT_EQ (b.getSample (0, i), 0.5f * x[i]);
    EXPECT_NEAR (p->peakLevel.load(), std::sqrt (2.0f * 2.0f + 0.15f * 0.15f), 1e-5f) << "block maximum";
    EXPECT_FALSE (p->overloadFlag.load());
    EXPECT_GT (p->vuLevel.load(), 0.0f);
}

TEST (BlockFrame, muteSilencesAndTheVuDecaysWithItsTimeConstant)
{
    auto p = makeProcessor (Set::stereo(), Set::stereo());
    p->balanceGainLeft = 1.0f;
    p->balanceGainRight = 1.0f;
    auto b = makeBuffer (*p, 4800);
    fillSine (b, 0, 0.5f, 100.0, 48000.0);
    fillSine (b, 1, 0.5f, 100.0, 48000.0);
    process (*p, b);
    const float before = p->vuLevel.load();
    ASSERT_GT (before, 0.1f);

    p->MUTE = true;
    p->BYPASS = true; // mute wins
    auto m = makeBuffer (*p, 2880); // 60 ms
    fillSine (m, 0, 0.5f, 100.0, 48000.0);
    process (*p, m);
    EXPECT_EQ (m.getMagnitude (0, 2880), 0.0f);
    EXPECT_EQ (p->peakLevel.load(), 0.0f);
    EXPECT_NEAR (p->vuLevel.load(), before * std::exp (-1.0f), before * 0.01f);
}

TEST (BlockFrame, vuSettlesOnTheRectifiedAverageOfTheOutputSum)
{
    auto p = makeProcessor (Set::stereo(), Set::stereo());
    p->balanceGainLeft = 1.0f;
    p->balanceGainRight = 1.0f;
    auto b = makeBuffer (*p, 48000);
    fillSine (b, 0, 1.0f, 1000.0, 48000.0);
    fillSine (b, 1, 1.0f, 1000.0, 48000.0);
    process (*p, b);
    // Same full-scale sine on both channels: S = 2 sine, n = 2, target 2|sine| averages 4/pi.
    EXPECT_NEAR (p->vuLevel.load(), 4.0f / juce::MathConstants<float>::pi, 0.03f);
}

TEST (BlockFrame, oddBlockSizesAndEmptyBuffersStayFinite)
{
    auto p = makeProcessor (Set::create7point1point2(), Set::create7point1point2());
    juce::Random random (1);
    for (int size : {1, 7, 0, 333, 4096})
    {
        auto b = makeBuffer (*p, size);
        for (int c = 0; c < b.getNumChannels(); ++c)
            for (int i = 0; i < size; ++i)
                b.setSample (c, i, random.nextFloat() * 2.0f - 1.0f);
        process (*p, b);
        for (int c = 0; c < b.getNumChannels(); ++c)
            for (int i = 0; i < size; ++i)
                ASSERT_TRUE (std::isfinite (b.getSample (c, i)));
    }
    EXPECT_TRUE (std::isfinite (p->vuLevel.load()));
}
