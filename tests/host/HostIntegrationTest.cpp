// Loads the built Vostrel.vst3 through JUCE's VST3 hosting, as a DAW would.
#include "HostedState.h"

#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>

namespace
{
// Every test loads the bundle named by the VOSTREL_VST3_BUNDLE macro.
juce::String bundlePath()
{
    return VOSTREL_VST3_BUNDLE;
}

class HostedPlugin : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Exactly one plug-in type must come out of the scan; a fatal failure in SetUp makes
        // Google Test skip the test body.
        ASSERT_EQ (pluginsInBundle (format, bundlePath(), description), 1) << "bundle: " << bundlePath();
    }

    std::unique_ptr<juce::AudioPluginInstance> instantiate (double rate = 48000.0, int block = 512)
    {
        juce::String error;
        auto instance = format.createInstanceFromDescription (description, rate, block, error);
        // This uses EXPECT rather than ASSERT, which cannot be used in a function returning a
        // value; callers stop on a null instance with their own ASSERT_NE.
        EXPECT_NE (instance, nullptr) << error;
        return instance;
    }

    juce::VST3PluginFormat format;
    juce::PluginDescription description;
};

// Names are in parameter index order; names such as Q and G repeat, so only position tells them
// apart.
const char* const expectedNames[] = {
    "INPUT", "F", "PHASE", "MIX", "Q", "WINDOW~Fx", "SECTOR", "EPA", "LF", "LMF", "HMF", "HF", "Q", "Q", "Q",
    "Q", "G", "G", "G", "G", "F", "Q", "INV", "LS", "LS", "HS", "HS", "LP", "BYPASS", "LIMITER", "AUTO", "ERASE",
    "COMP", "MIX", "RAT.", "THRE.", "ATT.", "REL.", "CP", "SC", "BALANCE", "MASTER", "NOISE", "THRE.", "ATT.",
    "HOLD", "REL.", "RAT.", "RAN.", "L.AHEAD", "EXP", "SC", "CO", "IN", "IN", "MUTE", "FILL"};
} // namespace

TEST_F (HostedPlugin, identity)
{
    EXPECT_EQ (description.name, "Vostrel");
    EXPECT_EQ (description.manufacturerName, "Selkra");
    EXPECT_EQ (description.version, "1.0.0");
    EXPECT_TRUE (description.category.contains ("Fx")) << description.category;
    EXPECT_FALSE (description.isInstrument);
    EXPECT_EQ (description.pluginFormatName, "VST3");
}

TEST_F (HostedPlugin, parametersInOrder)
{
    auto plugin = instantiate();
    ASSERT_NE (plugin, nullptr);
    const auto& params = plugin->getParameters();
    // Guards the indexing below; parameters after the first 57 are not compared.
    ASSERT_GE (params.size(), 57);
    for (int i = 0; i < 57; ++i)
        EXPECT_EQ (params[i]->getName (100), expectedNames[i]) << "parameter " << i;
}

TEST_F (HostedPlugin, layoutNegotiationAndProcessing)
{
    auto plugin = instantiate();
    ASSERT_NE (plugin, nullptr);

    juce::AudioProcessor::BusesLayout stereo;
    stereo.inputBuses.add (juce::AudioChannelSet::stereo());
    stereo.inputBuses.add (juce::AudioChannelSet::stereo());
    stereo.outputBuses.add (juce::AudioChannelSet::stereo());
    ASSERT_TRUE (plugin->setBusesLayout (stereo));

    // The same layout with the first input as 5.1 must be refused; the check leaves the stereo
    // layout already set in place.
    auto refused = stereo;
    refused.inputBuses.getReference (0) = juce::AudioChannelSet::create5point1();
    EXPECT_FALSE (plugin->checkBusesLayoutSupported (refused));

    plugin->prepareToPlay (48000.0, 512);
    // processBlock works in place, so the buffer takes the larger channel count; with two stereo
    // inputs that is four, and channels 2 and 3 stay silent.
    const int channels = std::max (plugin->getTotalNumInputChannels(), plugin->getTotalNumOutputChannels());
    juce::AudioBuffer<float> buffer (channels, 512);
    buffer.clear();
    for (int i = 0; i < 512; ++i)
    {
        // A 440 Hz sine at peak 0.5 has an RMS near 0.354, so the expected output RMS is about
        // 0.177.
        const float s = 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 440.0 * i / 48000.0);
        buffer.setSample (0, i, s);
        buffer.setSample (1, i, s);
    }
    const float inputRms = buffer.getRMSLevel (0, 0, 512);
    juce::MidiBuffer midi;
    plugin->processBlock (buffer, midi);
    const float outputRms = buffer.getRMSLevel (0, 0, 512);
    EXPECT_GT (outputRms, 0.0f);
    EXPECT_TRUE (std::isfinite (outputRms));
    // Until the panel has set the balance gains, the strip runs every channel at 0.5 x MASTER.
    EXPECT_NEAR (outputRms / inputRms, 0.5f, 0.02f);
    plugin->releaseResources();
}

TEST_F (HostedPlugin, stateRoundTrip)
{
    auto first = instantiate();
    ASSERT_NE (first, nullptr);
    auto* phase = first->getParameters()[2];
    // Index 2 is PHASE in the expected order; 0.75 is a normalised value that the second instance
    // must read back.
    phase->setValueNotifyingHost (0.75f);

    juce::MemoryBlock state;
    first->getStateInformation (state);
    ASSERT_GT (state.getSize(), 9u);
    EXPECT_EQ (juce::String::fromUTF8 ((const char*) state.getData(), 4), "VC2!");

    auto second = instantiate();
    ASSERT_NE (second, nullptr);
    second->setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_NEAR (second->getParameters()[2]->getValue(), 0.75f, 1e-4f);

    // A broken block must leave the instance alive and unchanged.
    const char junk[] = "VC2!garbage";
    // The junk begins like a real block, so only its body can be rejected; sizeof counts the
    // terminating null, giving 12 bytes.
    second->setStateInformation (junk, (int) sizeof (junk));
    EXPECT_NEAR (second->getParameters()[2]->getValue(), 0.75f, 1e-4f);
}

int main (int argc, char** argv)
{
    // JUCE must be initialised before any plug-in is scanned or created, and stay so until every
    // test has run.
    juce::ScopedJuceInitialiser_GUI juce;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
