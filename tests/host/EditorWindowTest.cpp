// Hosts the built Vostrel.vst3 as a DAW does, with its editor in a real window (run under Xvfb):
// audio runs on its own thread while the host moves parameters, opens and closes the window.
#include "HostedState.h"

#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cmath>
#include <cstdio>

namespace juce
{
// JUCE's message pump for one message (defined in its Linux event loop, not in a header).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 2400; // whole periods of both test tones, so block levels are steady

/** Never started: its factory marks the process as a JUCE application, so that JUCE installs its
    own X error handlers instead of leaving Xlib's, which end the process on the first error (a
    window manager's absence under Xvfb is enough). */
struct HostApplication : juce::JUCEApplication
{
    const juce::String getApplicationName() override { return "Vostrel window test"; }
    const juce::String getApplicationVersion() override { return "1.0.0"; }
    void initialise (const juce::String&) override {}
    void shutdown() override {}
};

juce::JUCEApplicationBase* createHostApplication()
{
    return new HostApplication();
}

/** The host's audio thread: a 40 Hz plus 1 kHz tone through the strip, block after block. */
class AudioLoop : public juce::Thread
{
public:
    explicit AudioLoop (juce::AudioPluginInstance& p) : juce::Thread ("audio"), plugin (p) {}
    ~AudioLoop() override { stopThread (5000); }

    void run() override
    {
        const int channels = std::max (plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels());
        juce::AudioBuffer<float> buffer (channels, blockSize);
        juce::MidiBuffer midi;
        juce::int64 position = 0;
        while (! threadShouldExit())
        {
            buffer.clear();
            for (int i = 0; i < blockSize; ++i)
            {
                const double t = (double) (position + i) / rate;
                const auto s = (float) (0.1 * std::sin (juce::MathConstants<double>::twoPi * 1000.0 * t)
                                        + 0.1 * std::sin (juce::MathConstants<double>::twoPi * 40.0 * t));
                buffer.setSample (0, i, s);
                buffer.setSample (1, i, s);
            }
            position += blockSize;
            plugin.processBlock (buffer, midi);
            level = buffer.getRMSLevel (0, 0, blockSize);
            ++blocks;
            wait (5);
        }
    }

    std::atomic<float> level {0.0f};
    std::atomic<int> blocks {0};

private:
    juce::AudioPluginInstance& plugin;
};

/** Runs the host's message loop for a while (timers, the window system, the plug-in's run loop). */
void pump (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
    while (juce::Time::getMillisecondCounter() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
}

float decibels (float ratio)
{
    return 20.0f * std::log10 (ratio);
}

class EditorWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        juce::PluginDescription description;
        ASSERT_EQ (pluginsInBundle (format, VOSTREL_VST3_BUNDLE, description), 1);
        juce::String error;
        plugin = format.createInstanceFromDescription (description, rate, blockSize, error);
        ASSERT_NE (plugin, nullptr) << error;

        juce::AudioProcessor::BusesLayout stereo;
        stereo.inputBuses.add (juce::AudioChannelSet::stereo());
        stereo.inputBuses.add (juce::AudioChannelSet::stereo());
        stereo.outputBuses.add (juce::AudioChannelSet::stereo());
        ASSERT_TRUE (plugin->setBusesLayout (stereo));
        plugin->prepareToPlay (rate, blockSize);

        const auto& params = plugin->getParameters();
        ASSERT_GE (params.size(), 57);
        lowGain = params[16]; // LG
        master = params[41];
        ASSERT_EQ (lowGain->getName (100), "G");
        ASSERT_EQ (master->getName (100), "MASTER");
        ASSERT_NE (master, nullptr);
        ASSERT_NE (lowGain, nullptr);

        audio = std::make_unique<AudioLoop> (*plugin);
        audio->startThread();
    }

    void TearDown() override
    {
        closeEditor();
        audio.reset();
        if (plugin != nullptr)
            plugin->releaseResources();
        plugin.reset();
        pump (50);
    }

    void openEditor()
    {
        editor.reset (plugin->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        window = std::make_unique<juce::DocumentWindow> ("Vostrel", juce::Colours::black, 0);
        window->setUsingNativeTitleBar (false);
        window->setContentNonOwned (editor.get(), true);
        window->setVisible (true);
        pump (100);
    }

    void closeEditor()
    {
        if (window != nullptr)
            window->clearContentComponent();
        window.reset();
        editor.reset();
        pump (20);
    }

    /** The output level once it has stayed put for a few blocks (filter redesigns and delays done). */
    float steadyLevel (int timeoutMs = 20000)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
        float last = -1.0f;
        int same = 0;
        while (juce::Time::getMillisecondCounter() < end)
        {
            const int seen = audio->blocks;
            while (audio->blocks == seen && juce::Time::getMillisecondCounter() < end)
                pump (2);
            const float now = audio->level;
            same = std::abs (decibels ((now + 1e-9f) / (last + 1e-9f))) < 0.01f ? same + 1 : 0;
            last = now;
            if (same >= 8)
                break;
        }
        return last;
    }

    /** Sets a parameter as a host's automation does and waits until the sound has settled. */
    float setAndSettle (juce::AudioProcessorParameter* p, float normalised)
    {
        p->beginChangeGesture();
        p->setValueNotifyingHost (normalised);
        p->endChangeGesture();
        pump (150);
        return steadyLevel();
    }

    juce::VST3PluginFormat format;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    std::unique_ptr<AudioLoop> audio;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::unique_ptr<juce::DocumentWindow> window;
    juce::AudioProcessorParameter* master = nullptr;
    juce::AudioProcessorParameter* lowGain = nullptr;
};
} // namespace

TEST_F (EditorWindow, soundFollowsTheHostWhileTheWindowIsOpenAndSurvivesReopening)
{
    const float closed = steadyLevel();
    ASSERT_GT (closed, 0.0f);

    openEditor();
    EXPECT_TRUE (window->isShowing());
    EXPECT_EQ (editor->getWidth(), 112);
    EXPECT_EQ (editor->getHeight(), 896);
    const float open = steadyLevel();
    // The panel applies the parameters: the balance gains leave their start value 0.5 for 1.
    EXPECT_NEAR (decibels (open / closed), 6.0f, 1.0f);

    const float quieter = setAndSettle (master, 0.5f / 1.4142135f); // fader at 0.5: -20 dB
    EXPECT_NEAR (decibels (quieter / open), -20.0f, 0.3f);
    const float back = setAndSettle (master, 1.0f / 1.4142135f);
    EXPECT_NEAR (decibels (back / open), 0.0f, 0.3f);

    const float lowBoost = setAndSettle (lowGain, 1.0f); // +20 dB on the low band
    EXPECT_GT (decibels (lowBoost / back), 3.0f) << "the 40 Hz tone rises";
    const float flat = setAndSettle (lowGain, 0.5f);
    EXPECT_NEAR (decibels (flat / back), 0.0f, 0.3f);

    closeEditor();
    // With the window closed the strip keeps playing; a parameter change is kept but not heard.
    const float afterClose = setAndSettle (master, 0.25f / 1.4142135f);
    EXPECT_NEAR (decibels (afterClose / back), 0.0f, 0.3f);
    EXPECT_TRUE (std::isfinite (afterClose));

    for (int round = 0; round < 20; ++round)
    {
        openEditor();
        ASSERT_NE (editor, nullptr) << "round " << round;
        pump (30);
        closeEditor();
    }
    // Each opening applied what the host had set meanwhile: MASTER at 0.25 is -40 dB.
    const float afterRounds = steadyLevel();
    EXPECT_NEAR (decibels (afterRounds / back), -40.0f, 0.3f);
    EXPECT_NEAR (master->getValue(), 0.25f / 1.4142135f, 1e-4f) << "opening the window keeps the host's value";

    // No listener of a closed editor is left behind: its dead controls neither crash nor act.
    const float lowUpClosed = setAndSettle (lowGain, 1.0f);
    EXPECT_NEAR (decibels (lowUpClosed / afterRounds), 0.0f, 0.3f);

    openEditor();
    const float reopened = steadyLevel();
    EXPECT_GT (decibels (reopened / afterRounds), 3.0f) << "the low band boost set while closed is applied";
    std::printf ("levels (dB re. window closed): open %+.2f, MASTER 0.5 %+.2f, LG +20 %+.2f, after 20 reopenings %+.2f, "
                 "reopened with LG up %+.2f\n",
                 decibels (open / closed), decibels (quieter / closed), decibels (lowBoost / closed),
                 decibels (afterRounds / closed), decibels (reopened / closed));
    EXPECT_GT (audio->blocks.load(), 100);
}

int main (int argc, char** argv)
{
    juce::JUCEApplicationBase::createInstance = &createHostApplication;
    juce::ScopedJuceInitialiser_GUI juce;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
