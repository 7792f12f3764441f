#include "Render.h"

#include "AudioInput.h"
#include "ParameterSettings.h"
#include "PendingFile.h"
#include "PluginProcessor.h"
#include "StateDocument.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <iomanip>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace juce
{
// JUCE's own message pump (its Linux run loop); modal loops are off in this build.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
[[noreturn]] void fail (const juce::String& message)
{
    throw message;
}

/** The file behind links and relative parts; for a file not yet there, its folder resolved. */
juce::File canonical (const juce::File& f)
{
    char resolved[PATH_MAX];
    if (realpath (f.getFullPathName().toRawUTF8(), resolved) != nullptr)
        return juce::File (juce::String::fromUTF8 (resolved));
    if (realpath (f.getParentDirectory().getFullPathName().toRawUTF8(), resolved) != nullptr)
        return juce::File (juce::String::fromUTF8 (resolved)).getChildFile (f.getFileName());
    return f;
}

bool sameFile (const juce::File& a, const juce::File& b)
{
    return a != juce::File() && b != juce::File() && canonical (a) == canonical (b);
}

juce::AudioChannelSet layoutFor (int channels)
{
    switch (channels)
    {
        case 1: return juce::AudioChannelSet::mono();
        case 2: return juce::AudioChannelSet::stereo();
        case 6: return juce::AudioChannelSet::create5point1();
        case 7: return juce::AudioChannelSet::create6point1();
        case 8: return juce::AudioChannelSet::create7point1();
        case 10: return juce::AudioChannelSet::create7point1point2();
        default: return {};
    }
}

/** The state block from a file: a raw block as hosts store it, or the XML document text wrapped as
    one. Only the strip's own loader parses it (it bounds nesting and refuses what it would ignore),
    so whatever this accepts is exactly what the strip will load. */
juce::MemoryBlock readStateFile (const juce::File& file)
{
    if (! file.existsAsFile())
        fail ("state file not found: " + file.getFullPathName());
    if (file.getSize() > 16 * 1024 * 1024)
        fail ("state file is too large to be a state document: " + file.getFullPathName());

    juce::MemoryBlock bytes;
    if (! file.loadFileAsData (bytes))
        fail ("cannot read state file: " + file.getFullPathName());

    juce::MemoryBlock block;
    const bool raw = bytes.getSize() >= 8 && std::memcmp (bytes.getData(), "VC2!", 4) == 0;
    if (raw)
        block = bytes;
    else
    {
        const char* text = static_cast<const char*> (bytes.getData());
        size_t length = bytes.getSize();
        if (length >= 3 && std::memcmp (text, "\xEF\xBB\xBF", 3) == 0)
        {
            text += 3;
            length -= 3;
        }
        juce::MemoryOutputStream wrapped (block, false);
        wrapped.write ("VC2!", 4);
        wrapped.writeInt ((int) length);
        wrapped.write (text, length);
        wrapped.writeByte (0);
    }

    const auto xml = vostrel::parseStateBlock (block.getData(), (int) block.getSize());
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase ("PARAMETERSIII"))
        fail (juce::String (raw ? "the strip refuses this state block" : "not a Vostrel state document the strip can load")
              + " (expected a PARAMETERSIII root element, nested at most 32 deep): " + file.getFullPathName());
    return block;
}

juce::String stateDocumentText (VostrelAudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    return xml != nullptr ? xml->toString() : juce::String();
}

/** Runs the message loop until the editor's handlers stop changing the strip: pending messages
    (attachments, asynchronous knob presets and reloads) are drained until two rounds in a row leave
    the strip's state as it was. */
void settleHandlers (VostrelAudioProcessor& processor)
{
    juce::MemoryBlock previous;
    int quietRounds = 0;
    for (int round = 0; round < 400 && quietRounds < 2; ++round)
    {
        bool dispatched = false;
        for (int i = 0; i < 10000 && juce::dispatchNextMessageOnSystemQueue (true); ++i)
            dispatched = true;

        juce::MemoryBlock now;
        processor.getStateInformation (now);
        quietRounds = (! dispatched && now == previous) ? quietRounds + 1 : 0;
        previous = now;
        if (quietRounds < 2)
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
}

struct LevelStats
{
    std::vector<double> peak, sumSquares;
    juce::int64 samples = 0;

    explicit LevelStats (int channels) : peak ((size_t) channels), sumSquares ((size_t) channels) {}

    void add (const juce::AudioBuffer<float>& b, int channels, int numSamples)
    {
        for (int c = 0; c < channels; ++c)
        {
            const float* x = b.getReadPointer (c);
            for (int i = 0; i < numSamples; ++i)
            {
                const double v = x[i];
                peak[(size_t) c] = std::max (peak[(size_t) c], std::abs (v));
                sumSquares[(size_t) c] += v * v;
            }
        }
        samples += numSamples;
    }

    double rms (int c) const { return samples > 0 ? std::sqrt (sumSquares[(size_t) c] / (double) samples) : 0.0; }
};

/** Passes writes to the file and remembers any that failed: the encoder ignores errors while it
    finishes the header in its destructor. */
class CheckedOutputStream : public juce::OutputStream
{
public:
    CheckedOutputStream (std::unique_ptr<juce::OutputStream> s, juce::String& failure)
        : inner (std::move (s)), why (failure)
    {
    }

    ~CheckedOutputStream() override
    {
        flush();
        inner.reset();
    }

    void flush() override
    {
        inner->flush();
        checkStatus();
    }

    bool setPosition (juce::int64 p) override
    {
        const bool ok = inner->setPosition (p);
        if (! ok)
            note ("cannot seek");
        return ok;
    }

    juce::int64 getPosition() override { return inner->getPosition(); }

    bool write (const void* data, size_t n) override
    {
        const bool ok = inner->write (data, n);
        if (! ok)
            note ("write failed");
        checkStatus();
        return ok;
    }

private:
    void checkStatus()
    {
        if (auto* file = dynamic_cast<juce::FileOutputStream*> (inner.get()))
            if (file->getStatus().failed())
                note (file->getStatus().getErrorMessage());
    }

    void note (const juce::String& what)
    {
        if (why.isEmpty())
            why = what.isNotEmpty() ? what : juce::String ("write failed");
    }

    std::unique_ptr<juce::OutputStream> inner;
    juce::String& why;
};

class ProgressBar
{
public:
    ProgressBar (std::ostream& e, bool shown) : err (e), enabled (shown) {}

    void update (juce::int64 done, juce::int64 total)
    {
        if (! enabled || total <= 0)
            return;
        const int percent = (int) (100 * done / total);
        if (percent == lastPercent)
            return;
        lastPercent = percent;
        const int filled = percent * 30 / 100;
        err << "\r[" << std::string ((size_t) filled, '#') << std::string ((size_t) (30 - filled), ' ') << "] "
            << std::setw (3) << percent << "%" << std::flush;
    }

    void finish()
    {
        if (enabled && lastPercent >= 0)
            err << "\n";
    }

private:
    std::ostream& err;
    bool enabled;
    int lastPercent = -1;
};

void renderInto (RenderResult& result, const RenderOptions& options, const RenderHooks& hooks,
                 const std::function<void (juce::int64, juce::int64)>& progress)
{
    juce::AudioFormatManager formats;
    registerRenderFormats (formats);
    const auto& input = options.input;
    const auto& output = options.output;
    const auto& saveState = options.saveState;

    // --- Check everything before any sample is processed.
    if (input.isDirectory())
        fail ("input is a folder: " + input.getFullPathName() + " (render a folder with --out-dir DIR)");
    if (! input.existsAsFile())
        fail ("input file not found: " + input.getFullPathName());
    if (sameFile (input, output))
        fail ("output would overwrite the input: " + output.getFullPathName());
    if (sameFile (options.sidechain, output) || sameFile (options.state, output))
        fail ("output would overwrite the " + juce::String (sameFile (options.state, output) ? "state" : "side-chain")
              + " file: " + output.getFullPathName());
    if (output.isDirectory())
        fail ("output is a folder: " + output.getFullPathName());
    auto* format = formatForExtension (formats, output.getFileExtension());
    if (format == nullptr)
        fail ("unknown output format '" + output.getFileName()
              + "': name it .wav, .aif, .aiff or .flac (WAV, AIFF or FLAC)");
    if (output.exists() && ! output.hasWriteAccess())
        fail ("output is not writable: " + output.getFullPathName());
    const auto outputFolder = output.getParentDirectory();
    if (! outputFolder.isDirectory())
        fail ("output folder does not exist: " + outputFolder.getFullPathName());

    if (saveState != juce::File())
    {
        if (sameFile (saveState, input) || sameFile (saveState, output) || sameFile (saveState, options.sidechain))
            fail ("--save-state would overwrite the " + juce::String (sameFile (saveState, input) ? "input"
                                                                        : sameFile (saveState, output) ? "output"
                                                                                                       : "side-chain")
                  + ": " + saveState.getFullPathName());
        if (saveState.isDirectory())
            fail ("--save-state names a folder: " + saveState.getFullPathName());
        if (! saveState.getParentDirectory().isDirectory())
            fail ("--save-state folder does not exist: " + saveState.getParentDirectory().getFullPathName());
        if (saveState.exists() && ! saveState.hasWriteAccess())
            fail ("--save-state file is not writable: " + saveState.getFullPathName());
    }

    if (auto error = checkParameterSettings (options.settings); error.isNotEmpty())
        fail (error);

    auto in = openAudioInput (formats, input, "input");
    auto* reader = in.reader.get();
    const int channels = in.channels;
    const double rate = in.sampleRate;
    const auto layout = layoutFor (channels);
    if (layout.isDisabled())
        fail ("unsupported channel count " + juce::String (channels) + " in " + input.getFullPathName()
              + " (mono, stereo, 5.1, 6.1, 7.1 or 7.1.2)");
    if (in.warning.isNotEmpty())
        result.warnings.add (in.warning);

    AudioInput side;
    if (options.sidechain != juce::File())
    {
        side = openAudioInput (formats, options.sidechain, "side-chain");
        if (side.sampleRate != rate)
            fail ("side-chain sample rate " + juce::String (side.sampleRate) + " Hz differs from the input's "
                  + juce::String (rate) + " Hz");
        if (side.channels < 1 || side.channels > 2)
            fail ("side-chain must be mono or stereo");
        if (side.warning.isNotEmpty())
            result.warnings.add (side.warning);
    }

    juce::MemoryBlock stateBlock;
    if (options.state != juce::File())
        stateBlock = readStateFile (options.state);

    const bool wavOutput = format->getFormatName().containsIgnoreCase ("wav");
    int bits = options.bits != 0 ? options.bits : (int) reader->bitsPerSample;
    // A float input keeps float samples where the output format can hold them, else 24-bit.
    const bool floatOutput = options.bits != 0 ? options.floatOutput : reader->usesFloatingPointData && wavOutput;
    if (floatOutput && ! wavOutput)
        fail ("32-bit float output needs a .wav file");
    if (options.bits == 0 && reader->usesFloatingPointData && ! wavOutput)
        bits = 24;
    if (floatOutput)
        bits = 32;
    if (! format->getPossibleBitDepths().contains (bits))
    {
        if (options.bits != 0)
            fail (format->getFormatName() + " cannot hold " + juce::String (bits) + "-bit samples");
        bits = format->getPossibleBitDepths().contains (24) ? 24 : format->getPossibleBitDepths().getLast();
    }

    PendingFile pendingOutput (output);
    juce::String writeFailure;
    std::unique_ptr<juce::AudioFormatWriter> writer;
    {
        std::unique_ptr<juce::OutputStream> stream;
        if (hooks.openOutput)
            stream = hooks.openOutput (pendingOutput.getTemporary());
        else
        {
            auto file = std::make_unique<juce::FileOutputStream> (pendingOutput.getTemporary());
            if (file->openedOk())
                stream = std::move (file);
        }
        if (stream == nullptr)
            fail ("cannot write to " + outputFolder.getFullPathName());
        auto checked = std::make_unique<CheckedOutputStream> (std::move (stream), writeFailure);
        juce::StringPairArray metadata;
        writer.reset (format->createWriterFor (checked.get(), rate, (unsigned int) channels, bits, metadata, 0));
        if (writer == nullptr)
            fail ("cannot create a " + format->getFormatName() + " writer for " + juce::String (channels)
                  + " channels at " + juce::String (bits) + " bits");
        checked.release(); // the writer owns it now
    }

    std::unique_ptr<PendingFile> pendingState;
    if (saveState != juce::File())
    {
        pendingState = std::make_unique<PendingFile> (saveState);
        if (! pendingState->getTemporary().replaceWithText ({}))
            fail ("cannot write the state file into " + saveState.getParentDirectory().getFullPathName());
    }

    // --- The strip, as a host opening a project: layout, saved setting, then prepare at the file's
    // rate (the setting's own "SampleRate" must not stay in force), then the window.
    auto processor = std::make_unique<VostrelAudioProcessor>();
    juce::AudioProcessor::BusesLayout buses;
    buses.inputBuses.add (layout);
    buses.inputBuses.add (side.reader != nullptr ? layoutFor (side.channels) : juce::AudioChannelSet::disabled());
    buses.outputBuses.add (layout);
    processor->activeChannelCount = channels; // the host has this many channels to offer
    if (! processor->setBusesLayout (buses))
        fail ("the strip refused the " + layout.getDescription() + " layout");

    if (stateBlock.getSize() > 0)
        processor->setStateInformation (stateBlock.getData(), (int) stateBlock.getSize());
    processor->prepareToPlay (rate, options.blockSize);

    std::unique_ptr<juce::AudioProcessorEditor> editor;
    if (options.openEditor)
    {
        editor.reset (processor->createEditor());
        settleHandlers (*processor);
    }
    if (! options.settings.empty())
    {
        applyParameterSettings (processor->apvts, options.settings);
        if (editor != nullptr)
            settleHandlers (*processor);
        else
            result.warnings.add ("--set changed the parameters only: with --no-editor they do not reach the sound");
    }

    // A loaded eraser would learn at once, from an empty history: press ERASE later instead.
    const bool eraseRequested = processor->INPUTMODE;
    const auto learnPosition = (juce::int64) std::llround (options.learnAt * rate);
    bool eraserPressed = ! eraseRequested;
    if (eraseRequested)
    {
        processor->INPUTMODE = false;
        processor->humLocked = false;
        processor->firDesignRequest = 2;
    }

    // --- Stream the file through in blocks.
    const int block = options.blockSize;
    const int bufferChannels = std::max (processor->getTotalNumInputChannels(), processor->getTotalNumOutputChannels());
    const int sidechainChannels = side.reader != nullptr ? side.channels : 0;
    juce::AudioBuffer<float> buffer (bufferChannels, block);
    juce::AudioBuffer<float> sidechain (std::max (1, sidechainChannels), block);
    juce::MidiBuffer midi;
    LevelStats inputStats (channels), outputStats (channels);
    const juce::int64 total = in.frames;
    juce::int64 nonFinite = 0, nonFiniteInput = 0;

    for (juce::int64 position = 0; position < total; position += block)
    {
        const int n = (int) std::min<juce::int64> (block, total - position);
        buffer.setSize (bufferChannels, n, false, false, true);
        buffer.clear();
        if (! reader->read (&buffer, 0, n, position, true, true))
            fail ("read error in " + input.getFullPathName());
        if (side.reader != nullptr)
        {
            sidechain.setSize (sidechainChannels, n, false, false, true);
            sidechain.clear();
            if (position < side.frames)
                side.reader->read (&sidechain, 0, (int) std::min<juce::int64> (n, side.frames - position), position,
                                   true, true);
            for (int c = 0; c < sidechainChannels; ++c)
                buffer.copyFrom (channels + c, 0, sidechain, c, 0, n);
        }
        // A float file can hold NaN or Inf; inside the strip's rings it would poison every later sample.
        for (int c = 0; c < channels + sidechainChannels; ++c)
        {
            float* x = buffer.getWritePointer (c);
            for (int i = 0; i < n; ++i)
                if (! std::isfinite (x[i]))
                {
                    x[i] = 0.0f;
                    ++nonFiniteInput;
                }
        }
        inputStats.add (buffer, channels, n);

        if (! eraserPressed && position >= learnPosition)
        {
            processor->humLocked = false;
            processor->INPUTMODE = true;
            processor->firDesignRequest = 2; // the hum delay counts in the ring length
            eraserPressed = true;
        }

        const auto start = std::chrono::steady_clock::now();
        processor->processBlock (buffer, midi);
        result.processSeconds += std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();

        for (int c = 0; c < channels; ++c)
        {
            float* x = buffer.getWritePointer (c);
            for (int i = 0; i < n; ++i)
                if (! std::isfinite (x[i]))
                {
                    x[i] = 0.0f;
                    ++nonFinite;
                }
        }
        outputStats.add (buffer, channels, n);
        if (! writer->writeFromAudioSampleBuffer (buffer, 0, n) || writeFailure.isNotEmpty())
            fail ("write error in " + pendingOutput.getTemporary().getFullPathName() + ": "
                  + (writeFailure.isNotEmpty() ? writeFailure : juce::String ("the encoder refused the samples")));
        if (progress)
            progress (position + n, total);
    }

    editor.reset();
    writer.reset(); // finishes the header and closes the temporary file
    if (writeFailure.isNotEmpty())
        fail ("write error in " + pendingOutput.getTemporary().getFullPathName() + ": " + writeFailure);

    // Read the finished file back: a disk that filled up at the last flush can leave a header that
    // promises more than the file holds.
    try
    {
        const auto check = openAudioInput (formats, pendingOutput.getTemporary(), "output", format);
        if (check.frames != total || check.declaredFrames != total || check.channels != channels
            || check.sampleRate != rate)
            fail ("the written file is incomplete (" + juce::String (check.frames) + " of " + juce::String (total)
                  + " frames; is the disk full?): " + output.getFullPathName());
    }
    catch (const juce::String& e)
    {
        fail ("the written file does not read back (is the disk full?): " + e);
    }

    if (pendingState != nullptr)
    {
        const auto text = stateDocumentText (*processor);
        if (! pendingState->getTemporary().replaceWithText (text)
            || pendingState->getTemporary().loadFileAsString() != text)
            fail ("cannot write the state file " + saveState.getFullPathName());
    }
    if (auto error = pendingOutput.commit(); error.isNotEmpty())
        fail (error);
    if (pendingState != nullptr)
        if (auto error = pendingState->commit(); error.isNotEmpty())
            fail (error);

    if (nonFiniteInput > 0)
        result.warnings.add (juce::String (nonFiniteInput) + " non-finite input samples (NaN or Inf) were read as 0");
    if (nonFinite > 0)
        result.warnings.add (juce::String (nonFinite) + " non-finite output samples were written as 0");

    result.ok = true;
    result.channels = channels;
    result.sampleRate = rate;
    result.frames = total;
    for (int c = 0; c < channels; ++c)
        result.levels.push_back ({inputStats.peak[(size_t) c], inputStats.rms (c), outputStats.peak[(size_t) c],
                                  outputStats.rms (c)});
    if (eraseRequested && eraserPressed)
    {
        result.eraserRan = true;
        result.humPeriod = processor->strip.humEraser.humPeriod[0];
        result.humSwitchedOnAt = (double) learnPosition / rate;
    }
    result.vu = processor->vuLevel.load();
    result.peak = processor->peakLevel.load();
    result.overload = processor->overloadFlag;
    result.description = juce::String (channels) + " ch (" + layout.getDescription() + "), " + juce::String (rate)
                         + " Hz, " + juce::String (result.seconds(), 2) + " s, " + format->getFormatName() + " "
                         + juce::String (bits) + (floatOutput ? "-bit float" : "-bit") + ", block "
                         + juce::String (block) + (options.openEditor ? ", editor open" : ", editor closed")
                         + (stateBlock.getSize() > 0 ? ", state " + options.state.getFileName() : juce::String());
}
} // namespace

juce::String checkStateFile (const juce::File& file)
{
    try
    {
        readStateFile (file);
    }
    catch (const juce::String& message)
    {
        return message;
    }
    return {};
}

juce::String dbfsText (double linear)
{
    if (! (linear > 0.0))
        return "-inf";
    std::ostringstream s;
    s << std::fixed << std::setprecision (1) << 20.0 * std::log10 (linear);
    return s.str();
}

ChannelLevels RenderResult::overall() const
{
    ChannelLevels all;
    if (levels.empty())
        return all;
    for (const auto& l : levels)
    {
        all.peakIn = std::max (all.peakIn, l.peakIn);
        all.peakOut = std::max (all.peakOut, l.peakOut);
        all.rmsIn += l.rmsIn * l.rmsIn;
        all.rmsOut += l.rmsOut * l.rmsOut;
    }
    all.rmsIn = std::sqrt (all.rmsIn / (double) levels.size());
    all.rmsOut = std::sqrt (all.rmsOut / (double) levels.size());
    return all;
}

juce::var RenderResult::toJson() const
{
    auto* o = new juce::DynamicObject();
    const auto all = overall();
    auto level = [] (double v) { return v > 0.0 ? juce::var (20.0 * std::log10 (v)) : juce::var(); };
    o->setProperty ("input", input.getFullPathName());
    o->setProperty ("output", output.getFullPathName());
    o->setProperty ("status", ok ? "ok" : "failed");
    o->setProperty ("error", ok ? juce::var() : juce::var (error));
    o->setProperty ("seconds", seconds());
    o->setProperty ("frames", frames);
    o->setProperty ("channels", channels);
    o->setProperty ("sampleRate", sampleRate);
    o->setProperty ("peakInDb", level (all.peakIn));
    o->setProperty ("rmsInDb", level (all.rmsIn));
    o->setProperty ("peakOutDb", level (all.peakOut));
    o->setProperty ("rmsOutDb", level (all.rmsOut));
    o->setProperty ("humPeriod", eraserRan ? juce::var (humPeriod) : juce::var());
    juce::Array<juce::var> w;
    for (const auto& s : warnings)
        w.add (s);
    o->setProperty ("warnings", w);
    o->setProperty ("processSeconds", processSeconds);

    // Exact values for the worker's hand-over; the report keeps them too.
    juce::Array<juce::var> perChannel;
    for (const auto& l : levels)
        perChannel.add (juce::Array<juce::var> {l.peakIn, l.rmsIn, l.peakOut, l.rmsOut});
    o->setProperty ("levels", perChannel);
    return juce::var (o);
}

RenderResult RenderResult::fromJson (const juce::var& v)
{
    RenderResult r;
    r.input = juce::File (v["input"].toString());
    r.output = juce::File (v["output"].toString());
    r.ok = v["status"].toString() == "ok";
    r.error = v["error"].isVoid() ? juce::String() : v["error"].toString();
    r.frames = (juce::int64) v["frames"];
    r.channels = (int) v["channels"];
    r.sampleRate = (double) v["sampleRate"];
    r.eraserRan = ! v["humPeriod"].isVoid();
    r.humPeriod = r.eraserRan ? (int) v["humPeriod"] : 0;
    r.processSeconds = (double) v["processSeconds"];
    if (auto* w = v["warnings"].getArray())
        for (const auto& s : *w)
            r.warnings.add (s.toString());
    if (auto* levels = v["levels"].getArray())
        for (const auto& l : *levels)
            r.levels.push_back ({(double) l[0], (double) l[1], (double) l[2], (double) l[3]});
    return r;
}

RenderResult renderFile (const RenderOptions& options, const RenderHooks& hooks,
                         const std::function<void (juce::int64, juce::int64)>& progress)
{
    removePendingFilesOnSignals();
    RenderResult result;
    result.input = options.input;
    result.output = options.output;
    try
    {
        renderInto (result, options, hooks, progress);
    }
    catch (const juce::String& message)
    {
        result.ok = false;
        result.error = message;
    }
    return result;
}

int runRender (const RenderOptions& options, std::ostream& out, std::ostream& err, const RenderHooks& hooks)
{
    ProgressBar bar (err, ! options.quiet && isatty (STDERR_FILENO));
    const auto r = renderFile (options, hooks, [&] (juce::int64 done, juce::int64 total)
                               { if (total > (juce::int64) 250000) bar.update (done, total); });
    bar.finish();

    for (const auto& w : r.warnings)
        err << "vostrel-render: warning: " << w << "\n";
    if (! r.ok)
    {
        err << "vostrel-render: " << r.error << "\n";
        return 1;
    }

    out << "vostrel-render: " << r.input.getFileName() << " -> " << r.output.getFileName() << "\n";
    out << "  " << r.description << "\n";
    if (r.eraserRan)
        out << "  hum eraser switched on at " << std::fixed << std::setprecision (2) << r.humSwitchedOnAt
            << " s, learned period " << r.humPeriod << " samples\n";
    out << "  channel  in peak   in RMS  out peak  out RMS  (dBFS)\n";
    for (size_t c = 0; c < r.levels.size(); ++c)
    {
        const auto& l = r.levels[c];
        out << "  " << std::setw (7) << c << std::setw (9) << dbfsText (l.peakIn) << std::setw (9) << dbfsText (l.rmsIn)
            << std::setw (10) << dbfsText (l.peakOut) << std::setw (9) << dbfsText (l.rmsOut) << "\n";
    }
    out << "  strip: VU " << std::fixed << std::setprecision (4) << r.vu << ", peak " << r.peak << ", overload "
        << (r.overload ? "yes" : "no") << "\n";
    out << "  processing " << std::setprecision (3) << r.processSeconds << " s, real-time factor "
        << std::setprecision (1) << (r.processSeconds > 0.0 ? r.seconds() / r.processSeconds : 0.0) << "x\n";
    return 0;
}
