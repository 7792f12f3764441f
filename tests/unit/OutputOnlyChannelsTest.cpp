// Buffer channels that are outputs only (more outputs than inputs) come from the host holding
// anything at all; JUCE's VST3 client passes uninitialised memory there.
#include "ProcessorHarness.h"

#include <cmath>
#include <limits>

TEST (OutputOnlyChannels, GarbageThereNeverReachesTheOutput)
{
    using Set = juce::AudioChannelSet;
    struct Case
    {
        // The main output layout, which has more channels than the stereo input, and the
        // side-chain layout, which may be disabled.
        Set out, sidechain;
    };
    const Case cases[] = {
        {Set::create5point1(), Set::stereo()},
        {Set::create6point1(), Set::disabled()},
        {Set::create7point1(), Set::disabled()},
        {Set::create7point1(), Set::mono()},
    };
    // A quiet NaN, an infinity and a finite value near the float maximum, each of which should
    // fail the bound below if it leaks through.
    const float garbage[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 3.0e38f};

    for (const auto& tc : cases)
        for (int mode = 0; mode < 3; ++mode) // processed, bypassed, muted
            for (float g : garbage)
            {
                SCOPED_TRACE (::testing::Message() << tc.out.getDescription() << ", side-chain "
                                                   << tc.sidechain.size() << ", mode " << mode << ", garbage " << g);
                ProcessorHarness h (Set::stereo(), tc.out, tc.sidechain);
                h.p->BYPASS = mode == 1;
                h.p->MUTE = mode == 2;
                const int inputs = h.p->getTotalNumInputChannels();
                auto b = h.makeBuffer (256);
                // Four blocks in a row, so any garbage that gets into the processor's state and
                // resurfaces in a later block also fails.
                for (int block = 0; block < 4; ++block)
                {
                    // Channels below the input count carry a 0.25 sine whose phase continues
                    // across blocks; every other channel is refilled with garbage before each run.
                    for (int c = 0; c < b.getNumChannels(); ++c)
                        for (int i = 0; i < b.getNumSamples(); ++i)
                            b.setSample (c, i, c < inputs ? 0.25f * (float) std::sin (0.05 * (i + 256 * block)) : g);
                    h.run (b);
                    // Only the output layout's channels are checked, against a bound that a clean
                    // 0.25 sine stays well under.
                    for (int c = 0; c < tc.out.size(); ++c)
                        for (int i = 0; i < b.getNumSamples(); ++i)
                            ASSERT_TRUE (std::abs (b.getSample (c, i)) < 10.0f)
                                << "block " << block << ", channel " << c << ", sample " << i << ": " << b.getSample (c, i);
                }
                // The meters must also stay finite after all four blocks.
                EXPECT_TRUE (std::isfinite (h.p->peakLevel.load()));
                EXPECT_TRUE (std::isfinite (h.p->vuLevel.load()));
            }
}
