#include <gtest/gtest.h>

#include "Render.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <sstream>

namespace
{
class RenderTool : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = juce::File::createTempFile ("vostrel-render-test");
        ASSERT_TRUE (folder.createDirectory());
    }

    void TearDown() override
    {
        folder.setReadOnly (false, true);
        folder.deleteRecursively();
    }

    juce::File writeSine (const juce::String& name, int channels, double rate, int length, float amplitude,
                          int bits = 24)
    {
        auto file = folder.getChildFile (name);
        juce::AudioBuffer<float> b (channels, length);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < length; ++i)
                b.setSample (c, i, amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 441.0 * i / rate));
        juce::WavAudioFormat wav;
        auto stream = std::make_unique<juce::FileOutputStream> (file);
        std::unique_ptr<juce::AudioFormatWriter> w (wav.createWriterFor (stream.get(), rate, (unsigned) channels, bits, {}, 0));
        stream.release();
        w->writeFromAudioSampleBuffer (b, 0, length);
        return file;
    }

    int run (std::initializer_list<juce::String> args)
    {
        juce::StringArray a;
        for (auto& s : args)
            a.add (s);
        RenderOptions options;
        out.str ({});
        err.str ({});
        const auto parseError = parseRenderOptions (a, folder, options);
        if (parseError.isNotEmpty())
        {
            err << parseError;
            return 2;
        }
        options.quiet = true;
        return runRender (options, out, err);
    }

    /** No leftovers from the temporary-file dance. */
    int filesInFolder() const { return folder.getNumberOfChildFiles (juce::File::findFiles | juce::File::ignoreHiddenFiles, "*") + hiddenFiles(); }

    int hiddenFiles() const
    {
        int n = 0;
        for (const auto& f : folder.findChildFiles (juce::File::findFiles, false, "*"))
            n += f.isHidden() ? 1 : 0;
        return n;
    }

    juce::File folder;
    std::ostringstream out, err;
};

std::unique_ptr<juce::AudioFormatReader> openReader (const juce::File& f)
{
    juce::AudioFormatManager m;
    m.registerBasicFormats();
    return std::unique_ptr<juce::AudioFormatReader> (m.createReaderFor (f));
}
} // namespace

TEST_F (RenderTool, rendersAStereoFileAsTheFramePredicts)
{
    const auto in = writeSine ("in.wav", 2, 44100.0, 44100, 0.5f);
    ASSERT_EQ (run ({"--no-editor", "in.wav", "out.wav"}), 0) << err.str();

    auto reader = openReader (folder.getChildFile ("out.wav"));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->numChannels, 2u);
    EXPECT_EQ (reader->sampleRate, 44100.0);
    EXPECT_EQ (reader->bitsPerSample, 24u);
    EXPECT_EQ (reader->lengthInSamples, 44100);

    juce::AudioBuffer<float> output (2, 44100), input (2, 44100);
    reader->read (&output, 0, 44100, 0, true, true);
    openReader (in)->read (&input, 0, 44100, 0, true, true);
    // Without the panel the balance gains keep their initial 0.5; the chain adds no delay here.
    for (int i = 100; i < 44100; i += 97)
        ASSERT_NEAR (output.getSample (0, i), 0.5f * input.getSample (0, i), 2.0e-6f) << i;

    const auto report = juce::String (out.str());
    EXPECT_TRUE (report.contains ("real-time factor")) << report;
    EXPECT_TRUE (report.contains ("-9.0")) << "input RMS of a 0.5 sine: " << report;
    EXPECT_TRUE (report.contains ("-15.1")) << "output RMS 6 dB lower: " << report;
    EXPECT_EQ (hiddenFiles(), 0);
}

TEST_F (RenderTool, statesLoadAndSave)
{
    writeSine ("in.wav", 1, 48000.0, 4800, 0.25f);
    auto state = folder.getChildFile ("mute.xml");
    state.replaceWithText ("<?xml version=\"1.0\"?><PARAMETERSIII ChannelName=\"Vox\"/>"); // MUTE missing: muted
    ASSERT_EQ (run ({"--state", "mute.xml", "--save-state", "saved.xml", "--bits", "32f", "in.wav", "out.wav"}), 0)
        << err.str();

    auto reader = openReader (folder.getChildFile ("out.wav"));
    ASSERT_NE (reader, nullptr);
    EXPECT_TRUE (reader->usesFloatingPointData);
    juce::AudioBuffer<float> output (1, 4800);
    reader->read (&output, 0, 4800, 0, true, true);
    EXPECT_EQ (output.getMagnitude (0, 4800), 0.0f);

    auto saved = juce::parseXML (folder.getChildFile ("saved.xml"));
    ASSERT_NE (saved, nullptr);
    EXPECT_EQ (saved->getTagName(), "PARAMETERSIII");
    EXPECT_EQ (saved->getStringAttribute ("ChannelName"), "Vox");
    EXPECT_EQ (saved->getStringAttribute ("MUTE"), "1");
}

TEST_F (RenderTool, errorsExitNonZeroAndLeaveNoOutput)
{
    writeSine ("in.wav", 2, 48000.0, 480, 0.25f);
    writeSine ("sc44.wav", 1, 44100.0, 480, 0.25f);
    writeSine ("five.wav", 5, 48000.0, 480, 0.25f);
    folder.getChildFile ("text.wav").replaceWithText ("this is not audio");
    folder.getChildFile ("notstate.xml").replaceWithText ("<SOMETHING/>");
    folder.getChildFile ("garbage.xml").replaceWithText ("\x01\x02 not xml");
    folder.getChildFile ("sub").createDirectory();
    folder.getChildFile ("in.wav").createSymbolicLink (folder.getChildFile ("link.wav"), true);

    struct Case
    {
        std::initializer_list<juce::String> args;
        const char* message;
    };
    const Case cases[] = {
        {{"missing.wav", "out.wav"}, "input file not found"},
        {{"text.wav", "out.wav"}, "cannot read input"},
        {{"five.wav", "out.wav"}, "unsupported channel count"},
        {{"--sidechain", "sc44.wav", "in.wav", "out.wav"}, "side-chain sample rate"},
        {{"--sidechain", "nope.wav", "in.wav", "out.wav"}, "side-chain file not found"},
        {{"in.wav", "in.wav"}, "overwrite the input"},
        {{"in.wav", "./sub/../in.wav"}, "overwrite the input"},
        {{"in.wav", "link.wav"}, "overwrite the input"},
        {{"in.wav", "nofolder/out.wav"}, "output folder does not exist"},
        {{"in.wav", "sub"}, "output is a folder"},
        {{"--state", "notstate.xml", "in.wav", "out.wav"}, "not a Vostrel state document"},
        {{"--state", "garbage.xml", "in.wav", "out.wav"}, "not a Vostrel state document"},
        {{"--state", "none.xml", "in.wav", "out.wav"}, "state file not found"},
        {{"--bits", "32f", "in.wav", "out.flac"}, "32-bit float output needs a .wav"},
        {{"--bits", "12", "in.wav", "out.wav"}, "--bits needs"},
        {{"--block", "0", "in.wav", "out.wav"}, "--block needs"},
        {{"--block", "abc", "in.wav", "out.wav"}, "--block needs"},
        {{"--frobnicate", "in.wav", "out.wav"}, "unknown option"},
        {{"in.wav"}, "expected INPUT and OUTPUT"},
    };

    const int before = filesInFolder();
    for (const auto& c : cases)
    {
        const int rc = run (c.args);
        EXPECT_NE (rc, 0) << c.message;
        EXPECT_TRUE (juce::String (err.str()).contains (c.message)) << "got: " << err.str();
        const std::string message = err.str();
        EXPECT_LE (std::count (message.begin(), message.end(), '\n'), 1) << "one line: " << message;
        EXPECT_FALSE (folder.getChildFile ("out.wav").exists()) << c.message;
        EXPECT_EQ (filesInFolder(), before) << c.message;
    }
}

TEST_F (RenderTool, unwritableOutputIsCaughtBeforeProcessingAndOldOutputSurvivesFailures)
{
    writeSine ("in.wav", 2, 48000.0, 480, 0.25f);
    auto old = folder.getChildFile ("out.wav");
    old.replaceWithText ("previous render");

    folder.getChildFile ("bad.xml").replaceWithText ("<NOPE/>");
    EXPECT_NE (run ({"--state", "bad.xml", "in.wav", "out.wav"}), 0);
    EXPECT_EQ (old.loadFileAsString(), "previous render");

    // A folder nobody can create files in, not even root.
    EXPECT_NE (run ({"in.wav", "/proc/vostrel-out.wav"}), 0);
    EXPECT_TRUE (juce::String (err.str()).contains ("cannot write to")) << err.str();
    EXPECT_TRUE (out.str().empty()) << "nothing was processed";

    ASSERT_EQ (run ({"in.wav", "out.wav"}), 0) << err.str();
    EXPECT_NE (openReader (old), nullptr) << "replaced only once complete";
    EXPECT_EQ (hiddenFiles(), 0);
}

TEST_F (RenderTool, aLoadedEraserLearnsAfterTheLeadIn)
{
    // 441 Hz at 44.1 kHz: a period of exactly 100 samples, which the automatic search finds.
    const auto in = writeSine ("hum.wav", 1, 44100.0, 44100, 0.25f);
    folder.getChildFile ("erase.xml")
        .replaceWithText ("<PARAMETERSIII MUTE=\"0\" INPUTMODE=\"1\" ERASER=\"40\" EPA=\"0\" SampleRate=\"44100\"/>");
    ASSERT_EQ (run ({"--state", "erase.xml", "--learn-at", "0.25", "--block", "441", "hum.wav", "out.wav"}), 0)
        << err.str();
    EXPECT_TRUE (juce::String (out.str()).contains ("hum eraser switched on at 0.25 s")) << out.str();

    auto reader = openReader (folder.getChildFile ("out.wav"));
    juce::AudioBuffer<float> output (1, 44100);
    reader->read (&output, 0, 44100, 0, true, true);
    EXPECT_NEAR (output.getRMSLevel (0, 1000, 9000), 0.5f * 0.25f / std::sqrt (2.0f), 1e-3f) << "before learning";
    EXPECT_LT (output.getRMSLevel (0, 22050, 22050), 1e-4f) << "erased after learning";
}
