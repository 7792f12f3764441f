// A host's reset through the VST3 boundary: JUCE's hosting `reset()` calls setProcessing (false),
// which JUCE's VST3 client answers with the processor's own reset(), then deactivates and
// reactivates the component (releaseResources, prepareToPlay). Batch hosts do this between files
// and DAWs on a transport relocation: nothing heard before it may come out after it, while every
// setting and the hum eraser's learned template stay.
#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include "HostedState.h"

#include <cmath>
#include <functional>

namespace
{
std::unique_ptr<juce::XmlElement> ownDocument (juce::AudioPluginInstance& plugin)
{
    juce::MemoryBlock hosted;
    plugin.getStateInformation (hosted);
    return hostedStateDocument (hosted);
}

/** A shipped example with some attributes replaced. */
juce::MemoryBlock exampleState (const char* name, std::initializer_list<std::pair<const char*, juce::String>> changes = {})
{
    auto xml = juce::parseXML (juce::File (VOSTREL_EXAMPLES_DIR).getChildFile (name));
    EXPECT_NE (xml, nullptr) << name;
    if (xml == nullptr)
        return {};
    for (const auto& [attribute, value] : changes)
        xml->setAttribute (attribute, value);
    return hostedStateBlock (*xml);
}

/** The desk EQ: the longest filters of the examples (829 samples of delay at 48 kHz). */
juce::MemoryBlock deskEq()
{
    return exampleState ("desk-eq.xml");
}

/** The drum bus with the gate on as well: compressor envelope, gate counters and look-ahead. */
juce::MemoryBlock gatedDrumBus()
{
    return exampleState ("drum-bus.xml", {{"NOISEGATE", "1"}, {"NG_LOG", "0"}, {"NG_THRESHOLD", "-30.0"},
                                          {"LOWPASSIN", "1"}, {"LOWPASS", "9000.0"}});
}

/** White noise at a given peak, continuing from call to call. */
struct Noise
{
    void fill (juce::AudioBuffer<float>& b, int channels)
    {
        b.clear();
        for (int i = 0; i < b.getNumSamples(); ++i)
            for (int c = 0; c < channels; ++c)
                b.setSample (c, i, level * (2.0f * random.nextFloat() - 1.0f));
    }

    float level;
    juce::Random random;
};

/** A 50 Hz hum with two harmonics and a little noise; the phase runs on from call to call. */
struct Hum
{
    void fill (juce::AudioBuffer<float>& b, int channels, double rate)
    {
        b.clear();
        for (int i = 0; i < b.getNumSamples(); ++i, ++t)
        {
            const double w = juce::MathConstants<double>::twoPi * 50.0 * (double) t / rate;
            const auto s = (float) (0.2 * std::sin (w) + 0.08 * std::sin (3.0 * w + 0.4) + 0.04 * std::sin (5.0 * w + 1.1))
                           + 0.002f * (random.nextFloat() - 0.5f);
            for (int c = 0; c < channels; ++c)
                b.setSample (c, i, s);
        }
    }

    long t = 0;
    juce::Random random {7};
};

class HostReset : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ (pluginsInBundle (format, VOSTREL_VST3_BUNDLE, description), 1);
    }

    /** A stereo instance with the state loaded, prepared as a host opening a project does. */
    std::unique_ptr<juce::AudioPluginInstance> open (const juce::MemoryBlock& state, double rate)
    {
        const auto wanted = hostedStateDocument (state);
        juce::String error;
        auto plugin = format.createInstanceFromDescription (description, rate, block, error);
        EXPECT_NE (plugin, nullptr) << error;
        if (plugin == nullptr)
            return plugin;
        juce::AudioProcessor::BusesLayout stereo;
        stereo.inputBuses.add (juce::AudioChannelSet::stereo());
        stereo.inputBuses.add (juce::AudioChannelSet::stereo());
        stereo.outputBuses.add (juce::AudioChannelSet::stereo());
        EXPECT_TRUE (plugin->setBusesLayout (stereo));
        plugin->setStateInformation (state.getData(), (int) state.getSize());
        plugin->prepareToPlay (rate, block);
        // The setting must really have arrived: a block the hosting code cannot read is ignored.
        const auto loaded = ownDocument (*plugin);
        EXPECT_TRUE (loaded != nullptr && wanted != nullptr
                     && loaded->getStringAttribute ("ChannelName") == wanted->getStringAttribute ("ChannelName"))
            << "the state did not reach the plug-in";
        return plugin;
    }

    /** Runs `samples` samples that `fill` makes through the plug-in; returns the stereo output. */
    juce::AudioBuffer<float> run (juce::AudioPluginInstance& plugin, int samples,
                                  const std::function<void (juce::AudioBuffer<float>&)>& fill)
    {
        const int channels = std::max (plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels());
        juce::AudioBuffer<float> out (2, samples), buffer (channels, block);
        juce::MidiBuffer midi;
        for (int done = 0; done < samples; done += block)
        {
            const int n = std::min (block, samples - done);
            buffer.setSize (channels, n, false, false, true);
            fill (buffer);
            plugin.processBlock (buffer, midi);
            for (int c = 0; c < 2; ++c)
                out.copyFrom (c, done, buffer, c, 0, n);
        }
        return out;
    }

    static float peak (const juce::AudioBuffer<float>& b, int from = 0)
    {
        float p = 0.0f;
        for (int c = 0; c < b.getNumChannels(); ++c)
            p = std::max (p, b.getMagnitude (c, from, b.getNumSamples() - from));
        return p;
    }

    static float decibels (float x) { return 20.0f * std::log10 (std::max (x, 1.0e-12f)); }

    juce::VST3PluginFormat format;
    juce::PluginDescription description;
    const int block = 512;
};

struct ResetCase
{
    const char* name;
    juce::MemoryBlock (*state)();
    double rate;
};

const ResetCase resetCases[] = {
    {"desk EQ at 48 kHz", deskEq, 48000.0},
    {"desk EQ at 192 kHz", deskEq, 192000.0},
    {"gated drum bus at 48 kHz", gatedDrumBus, 48000.0},
    {"gated drum bus at 96 kHz", gatedDrumBus, 96000.0},
};
} // namespace

// A batch host reusing one instance for the next file, or a DAW relocating: the previous file's
// audio must not come out at the start of the next one.
TEST_F (HostReset, SilenceAfterAResetGivesSilence)
{
    for (const auto& c : resetCases)
    {
        SCOPED_TRACE (c.name);
        auto plugin = open (c.state(), c.rate);
        ASSERT_NE (plugin, nullptr);
        Noise loud {0.5f, juce::Random (1)};
        const auto before = run (*plugin, (int) (c.rate / 2), [&] (auto& b) { loud.fill (b, 4); });
        ASSERT_GT (peak (before), 0.01f) << "the strip passes the noise";

        plugin->reset();
        const auto after = run (*plugin, (int) (c.rate / 4), [] (auto& b) { b.clear(); });
        int firstHeard = -1;
        for (int i = 0; i < after.getNumSamples() && firstHeard < 0; ++i)
            for (int ch = 0; ch < 2; ++ch)
                if (std::abs (after.getSample (ch, i)) > 1.0e-7f)
                    firstHeard = i;
        EXPECT_LE (peak (after), 1.0e-7f) << "old audio after the reset: peak " << decibels (peak (after))
                                         << " dBFS, first at sample " << firstHeard;
    }
}

// What comes out after a reset depends only on what goes in after it: the same noise after two
// resets, with different audio (loud, then quiet) before each, gives the same output.
TEST_F (HostReset, TheSameInputAfterEachResetGivesTheSameOutput)
{
    for (const auto& c : resetCases)
    {
        SCOPED_TRACE (c.name);
        auto plugin = open (c.state(), c.rate);
        ASSERT_NE (plugin, nullptr);
        const int length = (int) (c.rate / 4);
        const auto take = [&]
        {
            Noise same {0.3f, juce::Random (42)};
            return run (*plugin, length, [&] (auto& b) { same.fill (b, 4); });
        };

        Noise loud {0.9f, juce::Random (2)}, quiet {0.02f, juce::Random (3)};
        run (*plugin, (int) (c.rate * 0.7), [&] (auto& b) { loud.fill (b, 4); });
        plugin->reset();
        const auto first = take();
        // Another length before the next reset, so that the rings' positions differ too.
        run (*plugin, (int) (c.rate * 0.45) + 77, [&] (auto& b) { quiet.fill (b, 4); });
        plugin->reset();
        const auto second = take();

        const float level = peak (first);
        ASSERT_GT (level, 0.01f);
        float worst = 0.0f;
        int worstAt = 0;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < length; ++i)
                if (const float d = std::abs (first.getSample (ch, i) - second.getSample (ch, i)); d > worst)
                {
                    worst = d;
                    worstAt = i;
                }
        // Rounding may differ where a convolution's partitions fall elsewhere in the ring.
        EXPECT_LT (decibels (worst / level), -100.0f) << "largest difference at sample " << worstAt;
    }
}

// A reset keeps what the user set and what the hum eraser learned: the saved state is the same
// before and after it, and the hum stays erased without learning again.
TEST_F (HostReset, KeepsTheSettingsAndTheLearnedHum)
{
    const double rate = 48000.0;
    // The eraser learns from what it has heard when it is switched on: the instance hears hum with
    // the eraser off first, then the same setting with ERASE on is loaded (no editor, as a host
    // restoring a preset does).
    auto xml = juce::parseXML (juce::File (VOSTREL_EXAMPLES_DIR).getChildFile ("hum-cleanup.xml"));
    ASSERT_NE (xml, nullptr);
    for (const auto& [attribute, value] : {std::pair<const char*, int> {"ERASER", 50}, {"EPA", 1}, {"MUTE", 0},
                                           {"BYPASS", 0}, {"INPUTMODE", 0}})
        xml->setAttribute (attribute, value);
    const auto eraserOff = hostedStateBlock (*xml);
    xml->setAttribute ("INPUTMODE", 1);
    const auto eraserOn = hostedStateBlock (*xml);
    auto plugin = open (eraserOff, rate);
    ASSERT_NE (plugin, nullptr);

    Hum hum;
    const auto feed = [&] (auto& b) { hum.fill (b, 4, rate); };
    const auto plain = run (*plugin, (int) rate / 2, feed);
    const float humLevel = plain.getRMSLevel (0, (int) rate / 4, (int) rate / 4);
    ASSERT_GT (humLevel, 0.01f);

    plugin->setStateInformation (eraserOn.getData(), (int) eraserOn.getSize());
    const auto erased = run (*plugin, (int) rate / 2, feed);
    const float before = erased.getRMSLevel (0, (int) rate / 4, (int) rate / 4);
    ASSERT_LT (decibels (before / humLevel), -30.0f) << "the eraser learned the hum";

    const auto settingsBefore = ownDocument (*plugin);
    plugin->reset();
    const auto settingsAfter = ownDocument (*plugin);
    ASSERT_TRUE (settingsBefore != nullptr && settingsAfter != nullptr);
    EXPECT_EQ (settingsBefore->toString(), settingsAfter->toString());

    // The output starts again from silent rings; from a tenth of a second on the hum must be as
    // well erased as before the reset.
    const auto afterReset = run (*plugin, (int) rate / 2, feed);
    const float after = afterReset.getRMSLevel (0, (int) rate / 10, (int) (rate * 0.4));
    EXPECT_LT (decibels (after / humLevel), -30.0f)
        << "hum after the reset at " << decibels (after / humLevel) << " dB (before it: "
        << decibels (before / humLevel) << " dB)";
}
