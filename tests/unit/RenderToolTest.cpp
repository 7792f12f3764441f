#include "RenderTestSupport.h"

#include "ParameterSettings.h"
#include "Parameters.h"
#include "PendingFile.h"

#include <csignal>
#include <limits>
#include <sys/stat.h>
#include <thread>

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
    // Benchmarks read the processing time: seconds in microsecond steps.
    const auto seconds = report.fromFirstOccurrenceOf ("processing ", false, false).upToFirstOccurrenceOf (" s,", false, false);
    EXPECT_EQ (seconds.fromFirstOccurrenceOf (".", false, false).length(), 6) << report;
    EXPECT_TRUE (report.contains ("-9.0")) << "input RMS of a 0.5 sine: " << report;
    EXPECT_TRUE (report.contains ("-15.1")) << "output RMS 6 dB lower: " << report;
    EXPECT_EQ (hiddenFiles(), 0);
}

TEST_F (RenderTool, statesLoadAndSave)
{
    writeSine ("in.wav", 1, 48000.0, 4800, 0.25f);
    auto state = folder.getChildFile ("mute.xml");
    state.replaceWithText ("<?xml version=\"1.0\"?><PARAMETERSIII ChannelName=\"Vox\"/>"); // MUTE missing: muted
    // Window closed: the document's processing values play. An open editor would play its parameters
    // (none here, so their defaults).
    ASSERT_EQ (run ({"--no-editor", "--state", "mute.xml", "--save-state", "saved.xml", "--bits", "32f", "in.wav",
                     "out.wav"}),
               0)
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
        {{"sub", "out.wav"}, "input is a folder"},
        {{"--state", "notstate.xml", "in.wav", "out.wav"}, "not a Vostrel state document"},
        {{"--state", "garbage.xml", "in.wav", "out.wav"}, "not a Vostrel state document"},
        {{"--state", "none.xml", "in.wav", "out.wav"}, "state file not found"},
        {{"--bits", "32f", "in.wav", "out.flac"}, "32-bit float output needs a .wav"},
        {{"--bits", "12", "in.wav", "out.wav"}, "--bits needs"},
        {{"--block", "0", "in.wav", "out.wav"}, "--block needs"},
        {{"--block", "abc", "in.wav", "out.wav"}, "--block needs"},
        {{"--frobnicate", "in.wav", "out.wav"}, "unknown option"},
        {{"in.wav"}, "expected INPUT and OUTPUT"},
        {{"in.wav", "out.wav", "more.wav"}, "--out-dir"},
        {{"--jobs", "2", "in.wav", "out.wav"}, "belong to batch mode"},
        {{"--set", "MASTER", "in.wav", "out.wav"}, "--set needs ID=TEXT"},
        {{"--set", "FOO=1", "in.wav", "out.wav"}, "FOO: no such parameter"},
        {{"--set", "master=1", "in.wav", "out.wav"}, "master: no such parameter"},
        {{"--set", "MASTER=-6", "in.wav", "out.wav"}, "MASTER=-6: needs a number from 0 to 1.414"},
        {{"--set", "MASTER=loud", "in.wav", "out.wav"}, "needs a number"},
        {{"--set", "MASTER=0.5dB", "in.wav", "out.wav"}, "needs a number"},
        {{"--set", "LOWPASS=50000", "in.wav", "out.wav"}, "needs a frequency from 200 to 20000 Hz"},
        {{"--set", "ERASER=60", "in.wav", "out.wav"}, "the mode is one of \"AUTO\", \"50 Hz\", \"60 Hz\""},
        {{"--set", "WINDOWS=3.5", "in.wav", "out.wav"}, "whole number from 1 to 25"},
        {{"--set", "LOWPASSIN=maybe", "in.wav", "out.wav"}, "a switch takes on/off"},
    };

    const int before = folder.getNumberOfChildFiles (juce::File::findFiles, "*");
    for (const auto& c : cases)
    {
        const int rc = run (c.args);
        EXPECT_NE (rc, 0) << c.message;
        EXPECT_TRUE (juce::String (err.str()).contains (c.message)) << "got: " << err.str();
        const std::string message = err.str();
        EXPECT_LE (std::count (message.begin(), message.end(), '\n'), 1) << "one line: " << message;
        EXPECT_FALSE (folder.getChildFile ("out.wav").exists()) << c.message;
        EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles, "*"), before) << c.message;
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
    ASSERT_EQ (run ({"--no-editor", "--state", "erase.xml", "--learn-at", "0.25", "--block", "441", "hum.wav",
                     "out.wav"}),
               0)
        << err.str(); // window closed, as above: the document has ERASE on only as a processing value
    EXPECT_TRUE (juce::String (out.str()).contains ("hum eraser switched on at 0.25 s")) << out.str();

    auto reader = openReader (folder.getChildFile ("out.wav"));
    juce::AudioBuffer<float> output (1, 44100);
    reader->read (&output, 0, 44100, 0, true, true);
    EXPECT_NEAR (output.getRMSLevel (0, 1000, 9000), 0.5f * 0.25f / std::sqrt (2.0f), 1e-3f) << "before learning";
    EXPECT_LT (output.getRMSLevel (0, 22050, 22050), 1e-4f) << "erased after learning";
}

namespace
{
/** Keeps the first `limit` bytes and silently loses the rest, as a disk that fills up while the
    encoder's last buffers go out: every write "succeeds". */
class TailLosingStream : public juce::OutputStream
{
public:
    TailLosingStream (const juce::File& f, juce::int64 keep) : file (f), limit (keep) {}
    void flush() override { file.flush(); }
    bool setPosition (juce::int64 p) override { return file.setPosition (p); }
    juce::int64 getPosition() override { return file.getPosition(); }
    bool write (const void* data, size_t n) override
    {
        const auto start = file.getPosition();
        const auto kept = juce::jlimit<juce::int64> (0, (juce::int64) n, limit - start);
        if (kept > 0 && ! file.write (data, (size_t) kept))
            return false;
        return file.setPosition (start + (juce::int64) n) || true;
    }

private:
    juce::FileOutputStream file;
    juce::int64 limit;
};

/** Refuses every write past `limit` bytes, as a full disk that reports it. */
class FullDiskStream : public juce::OutputStream
{
public:
    FullDiskStream (const juce::File& f, juce::int64 room) : file (f), limit (room) {}
    void flush() override { file.flush(); }
    bool setPosition (juce::int64 p) override { return file.setPosition (p); }
    juce::int64 getPosition() override { return file.getPosition(); }
    bool write (const void* data, size_t n) override
    {
        return file.getPosition() + (juce::int64) n <= limit && file.write (data, n);
    }

private:
    juce::FileOutputStream file;
    juce::int64 limit;
};

juce::int64 chunkOffset (const juce::MemoryBlock& bytes, const char* id)
{
    for (size_t i = 12; i + 8 <= bytes.getSize(); ++i)
        if (std::memcmp (static_cast<const char*> (bytes.getData()) + i, id, 4) == 0)
            return (juce::int64) i;
    return -1;
}

/** A RIFF WAV of stereo 441 Hz at 48 kHz with the format tag, bits and sample writer given. */
template <typename Write>
juce::MemoryBlock wavOf (int frames, int tag, int bits, Write&& write)
{
    juce::MemoryOutputStream data;
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < 2; ++c)
            write (data, 0.25 * std::sin (2.0 * juce::MathConstants<double>::pi * 441.0 * i / 48000.0));
    juce::MemoryOutputStream w;
    w.write ("RIFF", 4);
    w.writeInt ((int) (36 + data.getDataSize()));
    w.write ("WAVEfmt ", 8);
    w.writeInt (16);
    w.writeShort ((short) tag);
    w.writeShort (2);
    w.writeInt (48000);
    w.writeInt (48000 * 2 * bits / 8);
    w.writeShort ((short) (2 * bits / 8));
    w.writeShort ((short) bits);
    w.write ("data", 4);
    w.writeInt ((int) data.getDataSize());
    w.write (data.getData(), data.getDataSize());
    return w.getMemoryBlock();
}

juce::MemoryBlock float64Wav (int frames)
{
    return wavOf (frames, 3, 64, [] (juce::MemoryOutputStream& s, double v) { s.writeDouble (v); });
}

juce::MemoryBlock int32Wav (int frames)
{
    return wavOf (frames, 1, 32, [] (juce::MemoryOutputStream& s, double v) { s.writeInt ((int) (v * 2147483647.0)); });
}

void poke16 (juce::MemoryBlock& b, juce::int64 at, int v)
{
    b[(size_t) at] = (char) (v & 0xff);
    b[(size_t) at + 1] = (char) ((v >> 8) & 0xff);
}

void poke32 (juce::MemoryBlock& b, juce::int64 at, juce::uint32 v)
{
    for (int k = 0; k < 4; ++k)
        b[(size_t) at + (size_t) k] = (char) ((v >> (8 * k)) & 0xff);
}
} // namespace

// Damaged inputs, hostile state files and failing disks: every case either renders what is really
// there (exit 0, one warning line) or refuses with one error line, and the user's INPUT, the previous
// OUTPUT and the previous state file are exactly as they were.
TEST_F (RenderTool, hostileCasesNeverCostTheUserAFile)
{
    const auto in = writeSine ("in.wav", 2, 48000.0, 4800, 0.25f, 16);
    juce::MemoryBlock wav;
    ASSERT_TRUE (in.loadFileAsData (wav));
    const auto data = chunkOffset (wav, "data"), fmt = chunkOffset (wav, "fmt ");
    ASSERT_EQ ((juce::int64) wav.getSize(), data + 8 + 4800 * 4) << "the data chunk ends the file";

    auto variant = [&] (const char* name, auto&& change)
    {
        juce::MemoryBlock b (wav);
        change (b);
        folder.getChildFile (name).replaceWithData (b.getData(), b.getSize());
    };
    variant ("truncated.wav", [] (juce::MemoryBlock& b) { b.setSize (b.getSize() - 2400 * 4); });
    variant ("lying.wav", [&] (juce::MemoryBlock& b) { poke32 (b, data + 4, 0x7FFFFFF0u); });
    variant ("lying-ff.wav", [&] (juce::MemoryBlock& b) { poke32 (b, data + 4, 0xFFFFFFFFu); });
    variant ("wide.wav", [&] (juce::MemoryBlock& b) { poke16 (b, fmt + 8 + 2, 65535); });
    variant ("seven-bit.wav", [&] (juce::MemoryBlock& b) { poke16 (b, fmt + 8 + 14, 7); });

    const auto aiff = writeSine ("full.aiff", 2, 48000.0, 4800, 0.25f, 16);
    juce::MemoryBlock aiffBytes;
    aiff.loadFileAsData (aiffBytes);
    juce::AudioBuffer<float> poisoned (2, 4800);
    poisoned.clear();
    poisoned.setSample (0, 100, std::numeric_limits<float>::quiet_NaN());
    poisoned.setSample (1, 200, std::numeric_limits<float>::infinity());
    poisoned.setSample (0, 300, 0.5f);
    writeAudio ("poisoned.wav", poisoned, 48000.0, 32);

    folder.getChildFile ("truncated.aiff").replaceWithData (aiffBytes.getData(), aiffBytes.getSize() - 2400 * 4);

    const auto flac = writeSine ("full.flac", 2, 48000.0, 48000, 0.25f, 16);
    juce::MemoryBlock flacBytes;
    flac.loadFileAsData (flacBytes);
    folder.getChildFile ("truncated.flac").replaceWithData (flacBytes.getData(), flacBytes.getSize() * 2 / 3);
    for (size_t i = flacBytes.getSize() / 2; i < flacBytes.getSize() / 2 + 64; ++i)
        flacBytes[i] = (char) (flacBytes[i] ^ 0x5a);
    folder.getChildFile ("corrupt.flac").replaceWithData (flacBytes.getData(), flacBytes.getSize());

    // Headers that disagree with the data: the sound data before the format chunk (the reader then
    // finds 0 frames), and 64-bit float samples, which JUCE's reader refuses.
    {
        juce::MemoryBlock b (wav.getData(), 12);
        b.append (static_cast<const char*> (wav.getData()) + data, wav.getSize() - (size_t) data);
        b.append (static_cast<const char*> (wav.getData()) + 12, (size_t) data - 12);
        folder.getChildFile ("data-first.wav").replaceWithData (b.getData(), b.getSize());
    }
    folder.getChildFile ("f64.wav").replaceWithData (float64Wav (4800).getData(), float64Wav (4800).getSize());
    // A loud float input for 16-bit output, a side-chain with NaNs, a FIFO.
    writeSine ("loud.wav", 2, 48000.0, 4800, 4.0f, 32);
    juce::AudioBuffer<float> nanSide (1, 4800);
    nanSide.clear();
    for (int i = 0; i < 10; ++i)
        nanSide.setSample (0, i, std::numeric_limits<float>::quiet_NaN());
    writeAudio ("nan-side.wav", nanSide, 48000.0, 32);
    ASSERT_EQ (::mkfifo (folder.getChildFile ("fifo.wav").getFullPathName().toRawUTF8(), 0644), 0);

    juce::String deep = "<PARAMETERSIII>";
    for (int i = 0; i < 30000; ++i)
        deep << "<a>";
    for (int i = 0; i < 30000; ++i)
        deep << "</a>";
    folder.getChildFile ("deep.xml").replaceWithText (deep + "</PARAMETERSIII>");
    folder.getChildFile ("forty.xml")
        .replaceWithText ("<PARAMETERSIII MUTE=\"0\">" + juce::String::repeatedString ("<a>", 40)
                          + juce::String::repeatedString ("</a>", 40) + "</PARAMETERSIII>");
    folder.getChildFile ("good.xml").replaceWithText ("<PARAMETERSIII MUTE=\"0\"/>");
    folder.getChildFile ("empty").createDirectory();

    RenderHooks tailLost, diskFull;
    tailLost.openOutput = [] (const juce::File& f) { return std::make_unique<TailLosingStream> (f, 9000); };
    diskFull.openOutput = [] (const juce::File& f) { return std::make_unique<FullDiskStream> (f, 9000); };

    constexpr int someFrames = -1; // fewer than declared, more than none
    struct Case
    {
        juce::StringArray args;
        int exitCode;
        const char* message; // the one line on standard error: a warning when the exit code is 0
        int outputFrames;    // frames of the new OUTPUT when the exit code is 0
        RenderHooks hooks;
    };
    const Case cases[] = {
        {{"--state", "deep.xml", "in.wav", "out.wav"}, 1, "nested at most 32 deep", 0, {}},
        {{"--state", "forty.xml", "in.wav", "out.wav"}, 1, "not a Vostrel state document the strip can load", 0, {}},
        {{"--save-state", "in.wav", "in.wav", "out.wav"}, 2, "--save-state would overwrite the input", 0, {}},
        {{"--save-state", "out.wav", "in.wav", "out.wav"}, 2, "--save-state would overwrite the output", 0, {}},
        {{"--save-state", "empty", "in.wav", "out.wav"}, 1, "--save-state names a folder", 0, {}},
        {{"--save-state", "none/saved.xml", "in.wav", "out.wav"}, 1, "--save-state folder does not exist", 0, {}},
        {{"--save-state", "saved.xml", "in.wav", "out.wav"}, 1, "incomplete", 0, tailLost},
        {{"--save-state", "saved.xml", "in.wav", "out.wav"}, 1, "write error", 0, diskFull},
        {{"in.wav", "out.mp3"}, 2, "unknown output format 'out.mp3': name it .wav, .aif, .aiff or .flac", 0, {}},
        {{"in.wav", "out"}, 2, "unknown output format 'out'", 0, {}},
        {{"wide.wav", "out.wav"}, 1, "unsupported channel count 65535", 0, {}},
        {{"seven-bit.wav", "out.wav"}, 1, "unsupported sample format", 0, {}},
        {{"corrupt.flac", "out.wav"}, 1, "FLAC decode error", 0, {}},
        {{"truncated.wav", "out.wav"}, 0, "declares 4800 frames (0.10 s) but it holds 2400", 2400, {}},
        {{"truncated.aiff", "out.wav"}, 0, "declares 4800 frames (0.10 s) but it holds 2400", 2400, {}},
        {{"truncated.flac", "out.wav"}, 0, "declares 48000 frames (1.00 s) but it holds", someFrames, {}},
        {{"lying.wav", "out.wav"}, 0, "but it holds 4800 ", 4800, {}},
        {{"lying-ff.wav", "out.wav"}, 0, "but it holds 4800 ", 4800, {}},
        {{"poisoned.wav", "out.wav"}, 0, "2 non-finite input samples (NaN or Inf) were read as 0", 4800, {}},
        // One row per class of the second hostile round: headers that disagree with the data, a
        // number the parameter reads otherwise, a special file, a silent change of the sound, a
        // message that named the wrong thing (a warning about rendering, though nothing was).
        {{"data-first.wav", "out.wav"}, 0, "declares 0 frames but its sound data holds 4800", 4800, {}},
        {{"f64.wav", "out.wav"}, 0, nullptr, 4800, {}},
        {{"--set", "MASTER=0x1", "in.wav", "out.wav"}, 2, "--set MASTER=0x1: needs a number from 0 to 1.414", 0, {}},
        {{"fifo.wav", "out.wav"}, 1, "input is not a regular file (a FIFO)", 0, {}},
        {{"--bits", "16", "loud.wav", "out.wav"}, 0, "output samples above full scale were clipped to the 16-bit range", 4800, {}},
        {{"--sidechain", "nan-side.wav", "in.wav", "out.wav"}, 0, "10 non-finite side-chain samples", 4800, {}},
        {{"--state", "deep.xml", "truncated.wav", "out.wav"}, 1, "nested at most 32 deep", 0, {}},
        {{"--state", "good.xml", "--save-state", "saved.xml", "in.wav", "out.wav"}, 0, nullptr, 4800, {}},
    };

    juce::MemoryBlock inputBefore;
    in.loadFileAsData (inputBefore);
    auto output = folder.getChildFile ("out.wav"), saved = folder.getChildFile ("saved.xml");
    for (const auto& c : cases)
    {
        const auto what = c.args.joinIntoString (" ");
        output.replaceWithText ("previous render");
        saved.replaceWithText ("previous state");

        EXPECT_EQ (run (c.args, c.hooks), c.exitCode) << what << ": " << err.str();
        const juce::String e (err.str());
        EXPECT_EQ (lines (err.str()), c.message != nullptr ? 1 : 0) << what << ": " << e;
        if (c.message != nullptr)
        {
            EXPECT_TRUE (e.contains (c.message)) << what << ": " << e;
            EXPECT_TRUE (e.startsWith (c.exitCode == 0 ? "vostrel-render: warning: " : "vostrel-render: ")) << e;
        }

        juce::MemoryBlock inputAfter;
        in.loadFileAsData (inputAfter);
        EXPECT_TRUE (inputAfter == inputBefore) << what;
        EXPECT_TRUE (folder.getChildFile ("empty").isDirectory()) << what;
        EXPECT_FALSE (folder.getChildFile ("out.mp3").exists() || folder.getChildFile ("out").exists()) << what;
        EXPECT_EQ (hiddenFiles(), 0) << what << ": no temporary file left";
        if (c.exitCode != 0)
        {
            EXPECT_EQ (output.loadFileAsString(), "previous render") << what;
            EXPECT_EQ (saved.loadFileAsString(), "previous state") << what;
            EXPECT_TRUE (out.str().empty()) << what << ": nothing was processed";
            continue;
        }
        auto reader = openReader (output);
        ASSERT_NE (reader, nullptr) << what;
        if (c.outputFrames == someFrames)
            EXPECT_TRUE (reader->lengthInSamples > 0 && reader->lengthInSamples < 48000) << what;
        else
            EXPECT_EQ (reader->lengthInSamples, c.outputFrames) << what;
        EXPECT_LT (output.getSize(), 200 + reader->lengthInSamples * reader->numChannels * reader->bitsPerSample / 8)
            << what << ": nothing invented";
        const auto audio = readAll (output);
        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
            for (int i = 0; i < audio.getNumSamples(); ++i)
                ASSERT_TRUE (std::isfinite (audio.getSample (ch, i))) << what << " " << ch << " " << i;
        EXPECT_GT (audio.getMagnitude (0, audio.getNumSamples()), 0.01f) << what << ": the audio went through";
    }
    EXPECT_TRUE (saved.loadFileAsString().contains ("PARAMETERSIII")) << "the last case saved its state";

    // A temporary file left by an earlier process with the same id is replaced, not appended to.
    PendingFile::temporaryFor (output, (int) ::getpid()).replaceWithText (juce::String::repeatedString ("junk", 5000));
    ASSERT_EQ (run ({"in.wav", "out.wav"}), 0) << err.str();
    EXPECT_LT (output.getSize(), 200 + 4800 * 4);
    EXPECT_EQ (openReader (output)->lengthInSamples, 4800);
}

// What is written is whole and honest: a replaced output keeps its mode, a linked output is written
// through its link, a name at the file-name limit still gets a temporary name, an overlong path is
// not "not found", 32-bit integer input stays integer, and a closed standard output neither kills
// the render nor changes its exit status.
TEST_F (RenderTool, writtenFilesKeepWhatTheUserHad)
{
    writeSine ("in.wav", 2, 48000.0, 4800, 0.25f, 16);
    const auto private_ = folder.getChildFile ("private.wav");
    private_.replaceWithText ("old");
    ASSERT_EQ (::chmod (private_.getFullPathName().toRawUTF8(), 0600), 0);
    ASSERT_EQ (run ({"in.wav", "private.wav"}), 0) << err.str();
    struct stat st {};
    ASSERT_EQ (::stat (private_.getFullPathName().toRawUTF8(), &st), 0);
    EXPECT_EQ (st.st_mode & 0777, 0600u);

    folder.getChildFile ("takes").createDirectory();
    const auto target = folder.getChildFile ("takes/real.wav");
    target.replaceWithText ("old");
    ASSERT_TRUE (target.createSymbolicLink (folder.getChildFile ("link.wav"), true));
    ASSERT_EQ (run ({"in.wav", "link.wav"}), 0) << err.str();
    EXPECT_TRUE (folder.getChildFile ("link.wav").isSymbolicLink());
    EXPECT_EQ (openReader (target)->lengthInSamples, 4800) << "written through the link";

    const auto longName = juce::String::repeatedString ("n", 251) + ".wav";
    ASSERT_EQ (run ({"in.wav", longName}), 0) << err.str();
    EXPECT_EQ (openReader (folder.getChildFile (longName))->lengthInSamples, 4800);

    const auto deepPath = juce::String::repeatedString ("d/", 2100) + "in.wav";
    EXPECT_EQ (run ({deepPath, "out.wav"}), 1);
    EXPECT_TRUE (juce::String (err.str()).contains ("input path is too long")) << err.str();

    folder.getChildFile ("i32.wav").replaceWithData (int32Wav (4800).getData(), int32Wav (4800).getSize());
    ASSERT_EQ (run ({"--no-editor", "i32.wav", "i32-out.wav"}), 0) << err.str();
    auto reader = openReader (folder.getChildFile ("i32-out.wav"));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->bitsPerSample, 32u);
    EXPECT_FALSE (reader->usesFloatingPointData) << "as the input: 32-bit integer";
    EXPECT_EQ (reader->lengthInSamples, 4800);
    EXPECT_EQ (hiddenFiles(), 0);

    // Standard output closed before the report: exit 0 (the file is whole), a warning says why.
    folder.getChildFile ("piped.wav").deleteFile();
    const auto script = folder.getChildFile ("piped.sh");
    script.replaceWithText ("cd \"$(dirname \"$0\")\" && \"$1\" --quiet in.wav piped.wav 2>piped.err | true\n"
                            "echo ${PIPESTATUS[0]} > piped.rc\n",
                            false, false, "\n");
    ASSERT_EQ (std::system (("bash " + script.getFullPathName().quoted() + " " + juce::String (VOSTREL_RENDER_EXE))
                                .toRawUTF8()),
               0);
    EXPECT_EQ (folder.getChildFile ("piped.rc").loadFileAsString().trim(), "0")
        << folder.getChildFile ("piped.err").loadFileAsString();
    EXPECT_NE (openReader (folder.getChildFile ("piped.wav")), nullptr);
}

// A host opening a project loads the setting, then prepares at its own rate: the setting's saved
// "SampleRate" must not stay in force for the filters or the hum eraser.
TEST_F (RenderTool, theStateIsLoadedBeforeThePrepareAtTheFileRate)
{
    // The desk EQ's linear-phase filters delay an impulse by their half-lengths at 192 kHz.
    juce::AudioBuffer<float> impulse (2, 20000);
    impulse.clear();
    impulse.setSample (0, 1000, 0.5f);
    impulse.setSample (1, 1000, 0.5f);
    writeAudio ("impulse.wav", impulse, 192000.0, 24);
    ASSERT_EQ (run ({"--raw", "--no-editor", "--bits", "32f", "--state", example ("desk-eq.xml").getFullPathName(),
                     "impulse.wav", "eq.wav"}),
               0)
        << err.str();
    const auto eq = readAll (folder.getChildFile ("eq.wav"));
    int peakAt = 0;
    for (int i = 0; i < eq.getNumSamples(); ++i)
        if (std::abs (eq.getSample (0, i)) > std::abs (eq.getSample (0, peakAt)))
            peakAt = i;
    EXPECT_EQ (peakAt - 1000, 3319);

    // The hum clean-up setting was saved at 48 kHz; on a 44.1 kHz recording the 50 Hz period is 882.
    const double rate = 44100.0;
    juce::AudioBuffer<float> hum (2, 88200);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < hum.getNumSamples(); ++i)
        {
            const double t = i / rate;
            hum.setSample (c, i, (float) (0.1 * std::sin (2 * juce::MathConstants<double>::pi * 50.0 * t)
                                          + 0.05 * std::sin (2 * juce::MathConstants<double>::pi * 150.0 * t + 0.3)));
        }
    writeAudio ("hum.wav", hum, rate, 24);
    ASSERT_EQ (run ({"--no-editor", "--state", example ("hum-cleanup.xml").getFullPathName(), "hum.wav", "clean.wav"}),
               0)
        << err.str();
    EXPECT_TRUE (juce::String (out.str()).contains ("learned period 882 samples")) << out.str();
    const auto clean = readAll (folder.getChildFile ("clean.wav"));
    const float before = clean.getRMSLevel (0, 0, 22050), after = clean.getRMSLevel (0, 44100, 44100);
    EXPECT_LT (20.0f * std::log10 (after / before), -15.0f) << "hum removed after learning";
}

TEST_F (RenderTool, setMovesParametersAfterTheStateAndSavesThem)
{
    writeSine ("in.wav", 2, 48000.0, 4800, 0.25f);
    folder.getChildFile ("state.xml")
        .replaceWithText (R"(<PARAMETERSIII MUTE="0"><PARAM id="MASTER" value="1.2"/><PARAM id="LOWPASS" value="300"/>)"
                          R"(<PARAM id="ERASER" value="40"/></PARAMETERSIII>)");
    ASSERT_EQ (run ({"--state", "state.xml", "--set", "MASTER=0.5", "--set", "LOWPASS=5000 Hz", "--set", "ERASER=60 Hz",
                     "--set", "LOWPASSIN=on", "--set", "MASTER=0.25", "--save-state", "saved.xml", "in.wav", "out.wav"}),
               0)
        << err.str();
    auto saved = juce::parseXML (folder.getChildFile ("saved.xml"));
    ASSERT_NE (saved, nullptr);
    auto param = [&] (const char* id)
    {
        for (auto* p : saved->getChildWithTagNameIterator ("PARAM"))
            if (p->getStringAttribute ("id") == id)
                return p->getDoubleAttribute ("value");
        return -1.0;
    };
    EXPECT_DOUBLE_EQ (param ("MASTER"), 0.25) << "the later --set wins over the earlier and over the state";
    EXPECT_NEAR (positionToFrequency ((float) param ("LOWPASS"), LOWPASS_RANGE), 5000.0, 1.0);
    EXPECT_EQ (param ("ERASER"), 60.0);
    EXPECT_EQ (param ("LOWPASSIN"), 1.0);

    // Without the window the parameters move but the sound cannot follow: said in one warning.
    ASSERT_EQ (run ({"--no-editor", "--set", "MASTER=0.5", "in.wav", "out.wav"}), 0) << err.str();
    EXPECT_TRUE (juce::String (err.str()).contains ("warning: --set changed the parameters only")) << err.str();
}

TEST_F (RenderTool, stoppedRenderLeavesNoTemporaryFile)
{
    // Long enough to be stopped halfway: 20 s at 192 kHz through the desk EQ.
    writeSine ("long.wav", 2, 192000.0, 192000 * 20, 0.25f, 16);
    folder.getChildFile ("out.wav").replaceWithText ("previous render");
    const auto pidFile = folder.getChildFile ("pid");
    const auto command = "cd " + folder.getFullPathName().quoted ('\'') + " && { " + juce::String (VOSTREL_RENDER_EXE)
                         + " --quiet --state " + example ("desk-eq.xml").getFullPathName().quoted ('\'')
                         + " long.wav out.wav >/dev/null 2>&1 & echo $! > pid; }";
    ASSERT_EQ (std::system (command.toRawUTF8()), 0);
    const int pid = pidFile.loadFileAsString().trim().getIntValue();
    ASSERT_GT (pid, 0);

    const auto temporary = PendingFile::temporaryFor (folder.getChildFile ("out.wav"), pid);
    for (int i = 0; i < 500 && temporary.getSize() < 100000; ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    ASSERT_GT (temporary.getSize(), 100000) << "the render is under way";
    ::kill (pid, SIGTERM);
    for (int i = 0; i < 500 && ::kill (pid, 0) == 0; ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));

    EXPECT_FALSE (temporary.exists());
    EXPECT_EQ (folder.getChildFile ("out.wav").loadFileAsString(), "previous render");
}

// With the window open the panel's handlers carry the parameters to the sound: a loaded state whose
// parameters differ from its processing values plays as its parameters say, and --set moves the
// sound; with the window closed only the processing values count (the balance gains then keep their
// 0.5 start value).
TEST_F (RenderTool, withTheEditorOpenTheSoundFollowsTheParameters)
{
    const auto in = writeSine ("in.wav", 2, 48000.0, 48000, 0.25f, 24, 1000.0);
    // Processing value MASTER at 0 dB, the MASTER parameter at the fader position 0.5 (-20 dB).
    folder.getChildFile ("differs.xml")
        .replaceWithText (R"(<PARAMETERSIII MUTE="0" MASTER="0"><PARAM id="MASTER" value="0.5"/></PARAMETERSIII>)");

    struct Case
    {
        juce::StringArray args;
        double gainDb; // output level relative to the input
    };
    const Case cases[] = {
        {{"--no-editor"}, -6.02},
        {{}, 0.0},
        {{"--set", "MASTER=0.5"}, -20.0},
        {{"--set", "MASTER=1.4142135"}, 10.0},
        {{"--no-editor", "--set", "MASTER=0.5"}, -6.02},
        {{"--no-editor", "--state", "differs.xml"}, -6.02},
        {{"--state", "differs.xml"}, -20.0},
        {{"--state", "differs.xml", "--set", "MASTER=1"}, 0.0},
    };
    const auto input = readAll (in);
    const float inputRms = input.getRMSLevel (0, 12000, 24000);
    for (const auto& c : cases)
    {
        auto args = c.args;
        args.addArray ({"in.wav", "out.wav"});
        ASSERT_EQ (run (args), 0) << args.joinIntoString (" ") << ": " << err.str();
        const auto output = readAll (folder.getChildFile ("out.wav"));
        const float rms = output.getRMSLevel (0, 12000, 24000);
        EXPECT_NEAR (20.0 * std::log10 (rms / inputRms), c.gainDb, 0.05) << args.joinIntoString (" ");
    }
}

// By default the strip's delay is compensated: the output has the input's length and an impulse
// comes out where it went in, for each example setting and the construction values at three rates.
// --raw is the strip's stream: the impulse comes out the reported delay later.
TEST_F (RenderTool, theDefaultOutputIsAlignedWithTheInputAndRawIsTheStream)
{
    struct Case
    {
        const char* state; // nullptr: the construction values
        double rate;
        int delay;         // the strip's delay for this setting and rate
        int channels = 2;
    };
    const Case cases[] = {
        {"desk-eq.xml", 44100.0, 761},     {"desk-eq.xml", 48000.0, 829},     {"desk-eq.xml", 192000.0, 3319},
        {"hum-cleanup.xml", 44100.0, 522}, {"hum-cleanup.xml", 48000.0, 568}, {"hum-cleanup.xml", 192000.0, 2273},
        {"drum-bus.xml", 44100.0, 522},    {"drum-bus.xml", 48000.0, 568},    {"drum-bus.xml", 192000.0, 2273},
        {nullptr, 44100.0, 522},           {nullptr, 48000.0, 568},           {nullptr, 192000.0, 2273},
        // 5.1 with the crossover on: the front channels' high parts are read half a quarter period later.
        {"desk-eq.xml", 48000.0, 890, 6},
    };
    auto peakOf = [] (const juce::AudioBuffer<float>& b)
    {
        int at = 0;
        for (int i = 0; i < b.getNumSamples(); ++i)
            if (std::abs (b.getSample (0, i)) > std::abs (b.getSample (0, at)))
                at = i;
        return at;
    };
    for (const auto& c : cases)
    {
        const int length = (int) c.rate / 4, at = length / 2;
        juce::AudioBuffer<float> impulse (c.channels, length);
        impulse.clear();
        for (int ch = 0; ch < c.channels; ++ch)
            impulse.setSample (ch, at, 0.5f);
        writeAudio ("impulse.wav", impulse, c.rate, 32);
        const auto what = juce::String (c.state != nullptr ? c.state : "construction values") + " at "
                          + juce::String (c.rate);

        juce::StringArray args {"--learn-at", "3600"}; // the eraser stays off: its lock moves the delay by one
        if (c.state != nullptr)
            args.addArray ({"--state", example (c.state).getFullPathName()});
        auto with = [&] (const juce::StringArray& more)
        {
            auto all = args;
            all.addArray (more);
            return all;
        };
        ASSERT_EQ (run (with ({"impulse.wav", "aligned.wav"})), 0) << what << err.str();
        EXPECT_TRUE (juce::String (out.str()).contains ("strip delay " + juce::String (c.delay) + " samples")) << what
                                                                                                                << out.str();
        const auto aligned = readAll (folder.getChildFile ("aligned.wav"));
        EXPECT_EQ (aligned.getNumSamples(), length) << what;
        EXPECT_EQ (peakOf (aligned), at) << what;

        ASSERT_EQ (run (with ({"--raw", "impulse.wav", "raw.wav"})), 0) << what;
        const auto raw = readAll (folder.getChildFile ("raw.wav"));
        EXPECT_EQ (raw.getNumSamples(), length) << what;
        EXPECT_EQ (peakOf (raw), at + c.delay) << what;
    }
}

// Every range end a --set message states is a text --set accepts; texts the parameter would read
// otherwise (hex, a whole number in exponent form) are refused.
TEST (RenderParameterTexts, theStatedRangeEndsAreAcceptedAndHalfReadNumbersRefused)
{
    int checked = 0;
    for (const auto& spec : vostrel::parameterTable())
    {
        if (spec.type == vostrel::ParamType::boolParam || spec.text == vostrel::TextKind::eraser)
            continue;
        const auto message = checkParameterSettings ({{spec.id, "1e30"}});
        ASSERT_TRUE (message.contains (" from ")) << spec.id << ": " << message;
        const auto low = message.fromLastOccurrenceOf (" from ", false, false).upToFirstOccurrenceOf (" ", false, false);
        const auto high = message.fromLastOccurrenceOf (" to ", false, false).upToFirstOccurrenceOf (" ", false, false);
        EXPECT_EQ (checkParameterSettings ({{spec.id, low}}), "") << spec.id << " bottom " << low;
        EXPECT_EQ (checkParameterSettings ({{spec.id, high}}), "") << spec.id << " top " << high;
        ++checked;
    }
    EXPECT_GE (checked, 30);
    EXPECT_NE (checkParameterSettings ({{"WINDOWS", "1e1"}}), "");
    EXPECT_NE (checkParameterSettings ({{"MASTER", "0x1"}}), "");
    EXPECT_NE (checkParameterSettings ({{"MASTER", "inf"}}), "");
    EXPECT_EQ (checkParameterSettings ({{"MASTER", " 0.5 "}}), "");
    EXPECT_EQ (checkParameterSettings ({{"LOWPASS", "5000 Hz"}}), "");
}

// --learn-at is honoured at a block start; the report gives the time ERASE was really pressed.
TEST_F (RenderTool, theReportGivesTheTimeEraseWasPressed)
{
    writeSine ("hum.wav", 1, 44100.0, 22050, 0.25f);
    folder.getChildFile ("erase.xml")
        .replaceWithText ("<PARAMETERSIII MUTE=\"0\" INPUTMODE=\"1\" ERASER=\"40\" EPA=\"0\" SampleRate=\"44100\"/>");
    // 0.25 s is sample 11025; the blocks of 1000 start at 12000 (0.27 s).
    ASSERT_EQ (run ({"--no-editor", "--state", "erase.xml", "--learn-at", "0.25", "--block", "1000", "hum.wav", "out.wav"}),
               0)
        << err.str();
    EXPECT_TRUE (juce::String (out.str()).contains ("hum eraser switched on at 0.27 s")) << out.str();
}
