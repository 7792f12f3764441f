// The audio thread must neither allocate nor block: after the first block, processBlock makes no
// heap allocation and no blocking call, in every layout, with settings that run every stage, the
// FIR design and the hum eraser's learning, and with the editor open while its timers and
// attachments run on the message thread.
#include <gtest/gtest.h>

#include "AllocationCounter.h"
#include "PluginProcessor.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>

namespace juce
{
// JUCE's own message pump (the project builds without modal loops).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
using Set = juce::AudioChannelSet;

/** Runs the message thread's queue (timers, async updates) for about ms milliseconds. */
void pumpMessages (int ms)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) ms;
    while (juce::Time::getMillisecondCounter() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
}

struct LayoutCase
{
    Set in, out;
};

const LayoutCase layouts[] = {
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

juce::MemoryBlock stateFrom (const char* exampleName)
{
    juce::MemoryBlock block;
    const auto file = juce::File (VOSTREL_EXAMPLES_DIR).getChildFile (exampleName);
    if (auto xml = juce::parseXML (file))
        juce::AudioProcessor::copyXmlToBinary (*xml, block);
    return block;
}

/** Hum with noise on every input channel, the side-chain included; a fresh stretch per block. */
void fill (juce::AudioBuffer<float>& b, long& t, juce::Random& r)
{
    for (int i = 0; i < b.getNumSamples(); ++i, ++t)
    {
        const float hum = 0.2f * (float) std::sin (6.283185307179586 * 50.0 * (double) t / 48000.0);
        for (int c = 0; c < b.getNumChannels(); ++c)
            b.setSample (c, i, hum + 0.05f * (r.nextFloat() - 0.5f));
    }
}

std::unique_ptr<VostrelAudioProcessor> makeProcessor (const LayoutCase& l, const Set& sidechain, int block)
{
    auto p = std::make_unique<VostrelAudioProcessor>();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (l.in);
    layout.inputBuses.add (sidechain);
    layout.outputBuses.add (l.out);
    EXPECT_TRUE (p->setBusesLayout (layout)) << l.in.getDescription() << " -> " << l.out.getDescription();
    p->prepareToPlay (48000.0, block);
    return p;
}

std::string describe (const rt::Counts& c)
{
    return std::to_string (c.allocations) + " allocations, " + std::to_string (c.blockingCalls) + " blocking calls";
}
} // namespace

TEST (RealtimeSafety, CounterSeesAllocationsAndLocksOnItsOwnThreadOnly)
{
    std::mutex m;
    rt::Counts seen;
    {
        rt::ScopedCounting counting;
        delete new int (3);
        std::free (std::malloc (16));
        {
            std::lock_guard<std::mutex> lock (m);
        }
        std::thread other ([&] { delete new int (4); });
        seen = counting.counts();
        other.join();
    }
    EXPECT_EQ (seen.allocations, 2) << "new and malloc";
    EXPECT_GE (seen.blockingCalls, 1) << "the mutex";

    rt::ScopedCounting idle;
    EXPECT_EQ (idle.counts().allocations, 0);
}

TEST (RealtimeSafety, ProcessBlockNeitherAllocatesNorBlocksAfterTheFirstBlock)
{
    // Each setting loads between blocks (as a host does, on its own thread) and then runs through
    // the counted blocks: the FIR design it requests, the hum eraser's learning, every stage it
    // switches on, and the bypass and mute paths.
    const char* states[] = {nullptr, "desk-eq.xml", "drum-bus.xml", "hum-cleanup.xml"};
    constexpr int block = 512;
    const int blockSizes[] = {block, block, 1, 17, block, 64, block, block};

    for (const auto& l : layouts)
        for (const auto& sidechain : {Set::stereo(), Set::disabled()})
            for (const char* state : states)
            {
                SCOPED_TRACE (::testing::Message() << l.in.getDescription() << " -> " << l.out.getDescription()
                                                   << (sidechain.isDisabled() ? ", no side-chain" : "") << ", state "
                                                   << (state != nullptr ? state : "(none)"));
                auto p = makeProcessor (l, sidechain, block);
                const int channels = std::max (p->getTotalNumInputChannels(), p->getTotalNumOutputChannels());
                juce::AudioBuffer<float> buffer (channels, block);
                juce::MidiBuffer midi;
                juce::Random random (42);
                long t = 0;

                if (state != nullptr)
                {
                    const auto s = stateFrom (state);
                    ASSERT_GT (s.getSize(), 0u);
                    p->setStateInformation (s.getData(), (int) s.getSize());
                }
                p->NOISEGATE = state != nullptr && std::string (state) == "drum-bus.xml";
                fill (buffer, t, random);
                p->processBlock (buffer, midi); // the first block may settle whatever it likes

                rt::Counts total;
                bool routed = false;
                for (int round = 0; round < 12; ++round)
                {
                    if (round == 6)
                    {
                        // A second setting mid-stream, then bypass and mute for a block each.
                        const auto s = stateFrom ("desk-eq.xml");
                        p->setStateInformation (s.getData(), (int) s.getSize());
                    }
                    p->BYPASS = round == 8;
                    p->MUTE = round == 9;
                    for (int n : blockSizes)
                    {
                        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), channels, n);
                        fill (view, t, random);
                        rt::ScopedCounting counting;
                        p->processBlock (view, midi);
                        const auto c = counting.counts();
                        total.allocations += c.allocations;
                        total.blockingCalls += c.blockingCalls;
                        routed = routed || p->strip.linearStagesRouted();
                    }
                }
                EXPECT_EQ (total.allocations + total.blockingCalls, 0) << describe (total);
                // Stereo without a side-chain reaches the routed filter pairs within the counted blocks.
                if (&l == &layouts[1] && sidechain.isDisabled() && state != nullptr && std::string (state) == "desk-eq.xml")
                    EXPECT_TRUE (routed);
                if (state != nullptr && std::string (state) == "hum-cleanup.xml")
                    EXPECT_TRUE (p->humLocked.load()) << "the learning ran in a counted block";
            }
}

TEST (RealtimeSafety, EditorOpenWhileTheAudioThreadRuns)
{
    // The audio runs on its own thread while the message thread keeps the editor alive, runs its
    // timers and moves parameters, whose handlers raise FIR designs that the audio thread runs.
    for (const auto& l : {layouts[1], layouts[8]})
    {
        SCOPED_TRACE (l.out.getDescription());
        constexpr int block = 256;
        auto p = makeProcessor (l, Set::stereo(), block);
        const auto s = stateFrom ("hum-cleanup.xml");
        p->setStateInformation (s.getData(), (int) s.getSize());
        std::unique_ptr<juce::AudioProcessorEditor> editor (p->createEditor());
        ASSERT_NE (editor, nullptr);

        std::atomic<bool> stop {false};
        std::atomic<long> blocks {0};
        rt::Counts total;
        std::thread audio ([&]
        {
            const int channels = std::max (p->getTotalNumInputChannels(), p->getTotalNumOutputChannels());
            juce::AudioBuffer<float> buffer (channels, block);
            juce::MidiBuffer midi;
            juce::Random random (7);
            long t = 0;
            fill (buffer, t, random);
            p->processBlock (buffer, midi);
            while (! stop)
            {
                fill (buffer, t, random);
                rt::ScopedCounting counting;
                p->processBlock (buffer, midi);
                const auto c = counting.counts();
                total.allocations += c.allocations;
                total.blockingCalls += c.blockingCalls;
                ++blocks;
            }
        });

        auto& params = p->getParameters();
        juce::Random random (3);
        for (int step = 0; step < 20; ++step)
        {
            auto* param = params[random.nextInt (params.size())];
            param->setValueNotifyingHost (random.nextFloat());
            pumpMessages (25);
        }
        stop = true;
        audio.join();
        editor.reset();

        EXPECT_GT (blocks.load(), 10);
        EXPECT_EQ (total.allocations + total.blockingCalls, 0) << describe (total) << " in " << blocks.load() << " blocks";
    }
}
