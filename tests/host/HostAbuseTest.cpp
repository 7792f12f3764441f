// Loads the built Vostrel.vst3 through JUCE's VST3 hosting and treats it the way plug-in validators
// do: every layout with and without side-chain, odd rates and block sizes, blocks longer than
// announced, a new rate mid-stream, state and parameter traffic from another thread while audio
// runs. Nothing may crash, and the output must stay finite and free of subnormals.
#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include "HostedState.h"
// The SDK is compiled into JUCE's hosting code; this file only needs its declarations.
#define JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY 1
#include <juce_audio_processors/format_types/juce_VST3Headers.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace
{
using Set = juce::AudioChannelSet;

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

juce::AudioProcessor::BusesLayout layoutOf (const LayoutCase& l, const Set& sidechain)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (l.in);
    layout.inputBuses.add (sidechain);
    layout.outputBuses.add (l.out);
    return layout;
}

/** A state with every stage switched on: hum eraser, gate, low-pass, all four bands, compressor. */
juce::MemoryBlock busyState()
{
    auto xml = juce::parseXML (juce::File (VOSTREL_EXAMPLES_DIR).getChildFile ("drum-bus.xml"));
    juce::MemoryBlock block;
    if (xml == nullptr)
        return block;
    xml->setAttribute ("INPUTMODE", 1);
    xml->setAttribute ("ERASER", 50);
    xml->setAttribute ("EPA", 1);
    xml->setAttribute ("NOISEGATE", 1);
    xml->setAttribute ("NG_THRESHOLD", -40.0);
    xml->setAttribute ("LOWPASSIN", 1);
    xml->setAttribute ("LOWPASS", 9000.0);
    xml->setAttribute ("OUTCOMPRESSOR", 1);
    xml->setAttribute ("MUTE", 0);
    block = hostedStateBlock (*xml);
    return block;
}

/** True when the busy state is what the plug-in now holds (its gate is on). */
bool holdsBusyState (juce::AudioPluginInstance& plugin)
{
    juce::MemoryBlock hosted;
    plugin.getStateInformation (hosted);
    const auto xml = hostedStateDocument (hosted);
    return xml != nullptr && xml->getIntAttribute ("NOISEGATE") == 1 && xml->getIntAttribute ("INPUTMODE") == 1;
}

/** Noise with a hum on every input channel, side-chain included. */
struct Source
{
    void fill (juce::AudioBuffer<float>& b, double rate)
    {
        for (int i = 0; i < b.getNumSamples(); ++i, ++t)
        {
            const float hum = 0.3f * (float) std::sin (6.283185307179586 * 50.0 * (double) t / rate);
            for (int c = 0; c < b.getNumChannels(); ++c)
                b.setSample (c, i, hum + 0.2f * (random.nextFloat() - 0.5f));
        }
    }

    juce::Random random {1234};
    long t = 0;
};

/** Empty when every output sample is finite and normal or zero; otherwise what was found where. */
std::string badOutput (const juce::AudioBuffer<float>& b, int outputs)
{
    for (int c = 0; c < std::min (outputs, b.getNumChannels()); ++c)
        for (int i = 0; i < b.getNumSamples(); ++i)
        {
            const float x = b.getSample (c, i);
            const int kind = std::fpclassify (x);
            if (kind == FP_NAN || kind == FP_INFINITE || kind == FP_SUBNORMAL)
                return "channel " + std::to_string (c) + " sample " + std::to_string (i) + ": " + std::to_string (x);
        }
    return {};
}

class HostAbuse : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ (pluginsInBundle (format, VOSTREL_VST3_BUNDLE, description), 1);
    }

    std::unique_ptr<juce::AudioPluginInstance> instantiate (double rate, int block)
    {
        juce::String error;
        auto instance = format.createInstanceFromDescription (description, rate, block, error);
        EXPECT_NE (instance, nullptr) << error;
        return instance;
    }

    /** Runs numSamples through the plug-in in blocks of the given sizes, cycling; returns the
        first bad output found, if any. */
    std::string run (juce::AudioPluginInstance& plugin, Source& source, double rate, long numSamples,
                     std::initializer_list<int> blockSizes)
    {
        const int channels = std::max (plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels());
        const int outputs = plugin.getTotalNumOutputChannels();
        juce::MidiBuffer midi;
        long done = 0;
        while (done < numSamples)
            for (int n : blockSizes)
            {
                juce::AudioBuffer<float> buffer (channels, n);
                source.fill (buffer, rate);
                plugin.processBlock (buffer, midi);
                if (auto bad = badOutput (buffer, outputs); ! bad.empty())
                    return "block of " + std::to_string (n) + ", " + bad;
                done += n;
            }
        return {};
    }

    juce::VST3PluginFormat format;
    juce::PluginDescription description;
};
} // namespace

TEST_F (HostAbuse, TheOneProgramHasAName)
{
    // Validators and hosts list the program; a blank name shows as an unnamed preset.
    // JUCE's host lists programs only through a program-change parameter, which a one-program
    // plug-in has none of; a validator asks the program list directly, as done here.
    auto plugin = instantiate (48000.0, 512);
    ASSERT_NE (plugin, nullptr);
    struct ComponentOf : juce::ExtensionsVisitor
    {
        void visitVST3Client (const VST3Client& client) override
        {
            component = static_cast<Steinberg::Vst::IComponent*> (client.getIComponentPtr());
        }
        Steinberg::Vst::IComponent* component = nullptr;
    } visitor;
    plugin->getExtensions (visitor);
    auto* component = visitor.component;
    ASSERT_NE (component, nullptr);
    Steinberg::FUnknownPtr<Steinberg::Vst::IUnitInfo> units (component);
    ASSERT_TRUE (units != nullptr);
    ASSERT_EQ (units->getProgramListCount(), 1);
    Steinberg::Vst::ProgramListInfo list {};
    ASSERT_EQ (units->getProgramListInfo (0, list), Steinberg::kResultTrue);
    ASSERT_EQ (list.programCount, 1);
    Steinberg::Vst::String128 name {};
    ASSERT_EQ (units->getProgramName (list.id, 0, name), Steinberg::kResultTrue);
    EXPECT_EQ (juce::String (juce::CharPointer_UTF16 ((const juce::CharPointer_UTF16::CharType*) name)), "Default");
}

TEST_F (HostAbuse, EveryLayoutWithAndWithoutSidechain)
{
    const auto state = busyState();
    ASSERT_GT (state.getSize(), 0u);
    for (const auto& l : layouts)
        for (const auto& sidechain : {Set::stereo(), Set::mono(), Set::disabled()})
        {
            SCOPED_TRACE (l.in.getDescription() + " -> " + l.out.getDescription() + ", side-chain "
                          + (sidechain.isDisabled() ? juce::String ("off") : sidechain.getDescription()));
            auto plugin = instantiate (48000.0, 512);
            ASSERT_NE (plugin, nullptr);
            ASSERT_TRUE (plugin->setBusesLayout (layoutOf (l, sidechain)));
            EXPECT_EQ (plugin->getTotalNumOutputChannels(), l.out.size());
            plugin->setStateInformation (state.getData(), (int) state.getSize());
            EXPECT_TRUE (holdsBusyState (*plugin));
            plugin->prepareToPlay (48000.0, 512);
            Source source;
            EXPECT_EQ (run (*plugin, source, 48000.0, 24000, {512}), "");
            plugin->releaseResources();
        }
}

TEST_F (HostAbuse, RatesAndBlockSizesIncludingBlocksLongerThanAnnounced)
{
    const auto state = busyState();
    const double rates[] = {22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0};
    for (const auto& l : {layouts[1], layouts[8]})
        for (double rate : rates)
        {
            SCOPED_TRACE (l.out.getDescription() + " at " + juce::String (rate));
            auto plugin = instantiate (rate, 512);
            ASSERT_NE (plugin, nullptr);
            ASSERT_TRUE (plugin->setBusesLayout (layoutOf (l, Set::stereo())));
            plugin->setStateInformation (state.getData(), (int) state.getSize());
            plugin->prepareToPlay (rate, 512);
            Source source;
            // 4096 is eight times the announced maximum.
            EXPECT_EQ (run (*plugin, source, rate, (long) (rate / 4), {1, 2, 17, 64, 511, 512, 4096}), "");
            plugin->releaseResources();
        }
}

TEST_F (HostAbuse, PreparedAgainMidStreamAtAnotherRateAndLayout)
{
    auto plugin = instantiate (44100.0, 256);
    ASSERT_NE (plugin, nullptr);
    const auto state = busyState();
    plugin->setStateInformation (state.getData(), (int) state.getSize());
    Source source;
    struct Step
    {
        LayoutCase layout;
        double rate;
        int block;
    };
    const Step steps[] = {
        {layouts[1], 44100.0, 256}, {layouts[1], 96000.0, 1024}, {layouts[7], 22050.0, 64},
        {layouts[8], 192000.0, 4096}, {layouts[0], 48000.0, 512}, {layouts[2], 48000.0, 128},
    };
    for (const auto& s : steps)
    {
        SCOPED_TRACE (s.layout.out.getDescription() + " at " + juce::String (s.rate));
        plugin->releaseResources();
        ASSERT_TRUE (plugin->setBusesLayout (layoutOf (s.layout, Set::stereo())));
        plugin->prepareToPlay (s.rate, s.block);
        EXPECT_EQ (run (*plugin, source, s.rate, (long) (s.rate / 8), {s.block, s.block / 2 + 1}), "");
    }
}

TEST_F (HostAbuse, StateAndParametersFromAnotherThreadWhileAudioRuns)
{
    for (const auto& l : {layouts[1], layouts[7]})
    {
        SCOPED_TRACE (l.out.getDescription());
        auto plugin = instantiate (48000.0, 256);
        ASSERT_NE (plugin, nullptr);
        ASSERT_TRUE (plugin->setBusesLayout (layoutOf (l, Set::stereo())));
        plugin->prepareToPlay (48000.0, 256);

        std::atomic<bool> stop {false};
        std::string audioFault;
        std::atomic<long> blocks {0};
        std::thread audio ([&]
        {
            Source source;
            while (! stop && audioFault.empty())
            {
                audioFault = run (*plugin, source, 48000.0, 256, {256});
                ++blocks;
            }
        });

        // Saved and restored states, a busy one, a broken one, and parameters moved at random,
        // all while blocks run.
        const auto busy = busyState();
        const char broken[] = "VC2!\x10\0\0\0<PARAMETERSIII";
        auto& params = plugin->getParameters();
        juce::Random random (99);
        for (int round = 0; round < 60 && audioFault.empty(); ++round)
        {
            juce::MemoryBlock saved;
            plugin->getStateInformation (saved);
            EXPECT_GT (saved.getSize(), 9u);
            switch (round % 3)
            {
                case 0: plugin->setStateInformation (saved.getData(), (int) saved.getSize()); break;
                case 1: plugin->setStateInformation (busy.getData(), (int) busy.getSize()); break;
                default: plugin->setStateInformation (broken, (int) sizeof (broken)); break;
            }
            for (int k = 0; k < 20; ++k)
                params[random.nextInt (params.size())]->setValueNotifyingHost (random.nextFloat());
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
        stop = true;
        audio.join();
        EXPECT_EQ (audioFault, "");
        EXPECT_GT (blocks.load(), 0);
        plugin->releaseResources();
    }
}

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
