/*
 * Drives randomised settings through every pairing of input and output channel layout in the
 * table, every sample rate and every block size, feeding uniform noise in ±0.5 one block at a
 * time. After each block it asserts that every sample is finite and not subnormal. At the end of
 * each combination it also checks the VU and peak meters. A single seeded juce::Random supplies
 * both the settings and the noise, so each run visits the same sequence of cases.
 */
#include <gtest/gtest.h>

#include "ProcessorHarness.h"
#include "RandomSettings.h"

#include <cmath>

namespace
{
using Set = juce::AudioChannelSet;
} // namespace

// Noise through every layout, rate and block size with random settings: the output must stay
// finite and free of subnormals.
TEST (ChainStress, noiseThroughEveryLayoutRateAndBlockSize)
{
    const std::pair<Set, Set> layouts[] = {
        {Set::mono(), Set::mono()},
        {Set::stereo(), Set::stereo()},
        {Set::stereo(), Set::create5point1()},
        {Set::stereo(), Set::create6point1()},
        {Set::stereo(), Set::create7point1()},
        {Set::create5point1(), Set::create5point1()},
        {Set::create6point1(), Set::create6point1()},
        {Set::create7point1(), Set::create7point1()},
        {Set::create7point1point2(), Set::create7point1point2()},
    };
    const double rates[] = {44100.0, 48000.0, 96000.0, 192000.0};
    const int blocks[] = {1, 17, 512, 4096};

    // A fixed seed makes a failing combination reproducible, because settings and noise come from
    // the same stream in the same order.
    juce::Random random (2026);
    int combination = 0;
    for (const auto& layout : layouts)
        for (double rate : rates)
            for (int block : blocks)
            {
                SCOPED_TRACE (layout.first.getDescription() + " -> " + layout.second.getDescription() + " at "
                              + juce::String (rate) + " Hz, block " + juce::String (block));
                // A fresh processor for each combination, so no state leaks from an earlier layout
                // or rate into the next.
                ProcessorHarness h (layout.first, layout.second, Set::stereo(), rate, block);
                randomise (*h.p, random, rate);
                // Every fourth case also runs with mute or bypass somewhere along the way.
                const bool toggles = (combination++ % 4) == 0;

                // At least 4096 samples plus one block; with block 17 the loop runs 242 times
                // (done 0 to 4097), and with block 4096 it runs twice.
                const int total = 4096 + block;
                auto buffer = h.makeBuffer (block);
                for (int done = 0; done < total; done += block)
                {
                    // Refilled on every pass because run() overwrites the buffer in place with the
                    // output.
                    for (int c = 0; c < buffer.getNumChannels(); ++c)
                        for (int i = 0; i < block; ++i)
                            buffer.setSample (c, i, (random.nextFloat() * 2.0f - 1.0f) * 0.5f);
                    if (toggles)
                    {
                        // Bypass covers the middle band between a third and a half of the run, and
                        // mute the band from a half to two thirds; with block 512 (total 4608)
                        // only done = 2048 bypasses and done = 2560 mutes.
                        h.p->BYPASS = done > total / 3 && done < total / 2;
                        h.p->MUTE = done > total / 2 && done < 2 * total / 3;
                    }
                    h.run (buffer);
                    for (int c = 0; c < buffer.getNumChannels(); ++c)
                        for (int i = 0; i < block; ++i)
                        {
                            const float y = buffer.getSample (c, i);
                            ASSERT_TRUE (std::isfinite (y)) << "channel " << c << " sample " << done + i;
                            // Subnormals are rejected as well as NaN and infinity, so denormal
                            // values left in filter or envelope state show up here.
                            ASSERT_NE (std::fpclassify (y), FP_SUBNORMAL) << "channel " << c;
                        }
                }
                EXPECT_TRUE (std::isfinite (h.p->vuLevel.load()));
                EXPECT_TRUE (std::isfinite (h.p->peakLevel.load()));
            }
}
