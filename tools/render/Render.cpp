/*
 * Renders one audio file through the strip offline, as a host would. renderInto runs fixed steps
 * over a Session that holds every piece of state: check the command line, check the files, open
 * the input, side-chain and state, choose the output's sample format, and open the pending output
 * files. It then prepares the strip (layout, state, prepareToPlay, editor, --set), streams blocks
 * through processBlock, closes the writer, reads the output back and commits. Failures are thrown
 * as a juce::String (exit code 1) or a UsageError (exit code 2). renderFile turns them into a
 * RenderResult while the PendingFile destructors drop unfinished files. runRender prints the
 * progress bar, warnings and report from that result.
 */
#include "Render.h"

#include "AudioInput.h"
#include "Int32Wav.h"
#include "ParameterSettings.h"
#include "PendingFile.h"
#include "RawNames.h"
#include "PluginProcessor.h"
#include "StateDocument.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <sstream>
#include <thread>
#include <sys/stat.h>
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
    // Every file-level failure leaves through this throw; renderFile catches juce::String and sets
    // exit code 1.
    throw message;
}

/** The file behind links and relative parts; for a file not yet there, its folder resolved. */
juce::File canonical (const juce::File& f)
{
    // realpath needs the file to exist. For an output not yet written, the folder is resolved and
    // the name appended, so "out/../x.wav" and "x.wav" compare equal even before either exists.
    char resolved[PATH_MAX];
    if (realpath (f.getFullPathName().toRawUTF8(), resolved) != nullptr)
        return juce::File (juce::String::fromUTF8 (resolved));
    if (realpath (f.getParentDirectory().getFullPathName().toRawUTF8(), resolved) != nullptr)
        return juce::File (juce::String::fromUTF8 (resolved)).getChildFile (f.getFileName());
    return f;
}

/** One file under two names: the same inode where both exist, else the same resolved path. */
bool sameFile (const juce::File& a, const juce::File& b)
{
    // An option left unset is a default File and never matches, so a missing side-chain, state or
    // --save-state never counts as a clash.
    if (a == juce::File() || b == juce::File())
        return false;
    struct stat sa {}, sb {};
    // When both files exist, comparing inodes also catches hard links and different spellings of
    // one path. osPath lets aliases of non-UTF-8 names be stat'ed.
    if (::stat (rawnames::osPath (a).c_str(), &sa) == 0 && ::stat (rawnames::osPath (b).c_str(), &sb) == 0)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    return canonical (a) == canonical (b);
}

// Only 1, 2, 6, 7, 8 and 10 channels map to a layout. Any other count gives a disabled set, which
// openInputs reports as unsupported.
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
    if (auto problem = regularFileProblem (file, "state"); problem.isNotEmpty())
        fail (problem);
    const auto source = rawnames::readable (file);
    // The 16 MiB size limit is checked before any bytes are loaded.
    if (source.getSize() > 16 * 1024 * 1024)
        fail ("state file is too large to be a state document: " + file.getFullPathName());

    juce::MemoryBlock bytes;
    if (! source.loadFileAsData (bytes))
        fail ("cannot read state file: " + file.getFullPathName());

    juce::MemoryBlock block;
    // A file is taken as a raw block when it has at least 8 bytes and starts with the four-byte
    // marker. Anything else is treated as document text.
    const bool raw = bytes.getSize() >= 8 && std::memcmp (bytes.getData(), "VC2!", 4) == 0;
    if (raw)
        block = bytes;
    else
    {
        const char* text = static_cast<const char*> (bytes.getData());
        size_t length = bytes.getSize();
        // A UTF-8 byte order mark is dropped, so the length written next counts only the document
        // text.
        if (length >= 3 && std::memcmp (text, "\xEF\xBB\xBF", 3) == 0)
        {
            text += 3;
            length -= 3;
        }
        // The wrapped block is the marker, the text length as an int, the text, and a terminating
        // zero byte.
        juce::MemoryOutputStream wrapped (block, false);
        wrapped.write ("VC2!", 4);
        wrapped.writeInt ((int) length);
        wrapped.write (text, length);
        wrapped.writeByte (0);
    }

    const auto xml = vostrel::parseStateBlock (block.getData(), (int) block.getSize());
    // The root tag is compared case-insensitively. The message says whether a raw block or a text
    // document was refused.
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase ("PARAMETERSIII"))
        fail (juce::String (raw ? "the strip refuses this state block" : "not a Vostrel state document the strip can load")
              + " (expected a PARAMETERSIII root element, nested at most 32 deep): " + file.getFullPathName());
    return block;
}

juce::String stateDocumentText (VostrelAudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    // The state block is turned back into XML through JUCE's binary-XML reader and printed as
    // text. A block that is not in that form gives "", and the state file is then written empty.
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
    // There are at most 400 rounds; each drains up to 10000 messages and, while not yet settled,
    // sleeps 2 ms. The first comparison is against an empty block, so a strip with non-empty state
    // needs at least three rounds: change, then quiet once, then quiet twice.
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
    // Per-channel peak and sum of squares are kept in double. samples counts frames, which is the
    // same for every channel.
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

    // A full-scale square wave of ±1 gives 1.0. With no samples the result is 0, which dbfsText
    // prints as -inf.
    double rms (int c) const { return samples > 0 ? std::sqrt (sumSquares[(size_t) c] / (double) samples) : 0.0; }
};

/** Passes writes to the file and remembers any that failed: the encoder ignores errors while it
    finishes the header in its destructor. */
class CheckedOutputStream : public juce::OutputStream
{
public:
    // failure refers to Session::writeFailure, which is declared before the writer, so it outlives
    // the writer that owns this stream.
    CheckedOutputStream (std::unique_ptr<juce::OutputStream> s, juce::String& failure)
        : inner (std::move (s)), why (failure)
    {
    }

    ~CheckedOutputStream() override
    {
        // Flushing here catches a failure in the header the writer writes while it is destroyed,
        // before the inner stream closes.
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
        // Only a FileOutputStream has a status to ask. A stream from hooks.openOutput reports
        // failure only through the return values of write and setPosition.
        if (auto* file = dynamic_cast<juce::FileOutputStream*> (inner.get()))
            if (file->getStatus().failed())
                note (file->getStatus().getErrorMessage());
    }

    void note (const juce::String& what)
    {
        // Only the first failure is kept, so later follow-on errors do not hide the cause.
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
        // The percentage is computed in int64, and the bar redraws only when it changes. For
        // example, 125000 of 500000 frames is 25%, which fills 7 of 30 cells; "\r" redraws the
        // same line.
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
        // A newline is printed only if a bar was drawn, so a quiet or short render leaves stderr
        // untouched.
        if (enabled && lastPercent >= 0)
            err << "\n";
    }

private:
    std::ostream& err;
    bool enabled;
    int lastPercent = -1;
};

/** A mistake in the command line itself (exit 2), as opposed to a file that cannot be used (exit 1). */
struct UsageError
{
    // Thrown through usage() and caught in renderFile, which gives exit code 2.
    juce::String message;
};

[[noreturn]] void usage (const juce::String& message)
{
    throw UsageError {message};
}

/** Everything one render holds, filled in step by step. */
struct Session
{
    Session (const RenderOptions& o, const RenderHooks& h, RenderResult& r) : options (o), hooks (h), result (r)
    {
        // The formats are registered at construction, before checkCommandLine asks
        // formatForExtension for the output's format.
        registerRenderFormats (formats);
    }

    const RenderOptions& options;
    const RenderHooks& hooks;
    RenderResult& result;
    juce::AudioFormatManager formats;
    juce::AudioFormat* format = nullptr;
    AudioInput in, side;
    juce::AudioChannelSet layout;
    juce::MemoryBlock stateBlock;
    juce::StringArray warnings; // reported only once the render has succeeded
    int bits = 0;
    bool floatOutput = false;

    // The PendingFiles die with the Session, and an uncommitted one deletes its temporary.
    std::unique_ptr<PendingFile> pendingOutput, pendingState;
    juce::String writeFailure;
    // The writer is declared after the pending files and writeFailure, so it is destroyed first.
    // It finishes and closes the temporary before that temporary is deleted, and while the failure
    // string still exists.
    std::unique_ptr<juce::AudioFormatWriter> writer;
    std::unique_ptr<VostrelAudioProcessor> processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor;

    // eraseRequested means the loaded state had the eraser on. eraserPressed becomes true once
    // streamThrough switches it on, or from the start when it was never requested.
    bool eraseRequested = false, eraserPressed = false;
    // learnPosition is in frames from the start of the input; pressedAt stays -1 until the press.
    juce::int64 learnPosition = 0, pressedAt = -1;
    std::unique_ptr<LevelStats> inputStats, outputStats;
    juce::int64 nonFiniteInput = 0, nonFiniteSide = 0, nonFiniteOutput = 0, clipped = 0, written = 0;
    // delay stays -1 until the first block is processed. laterDelay and delayChangedAt record only
    // the first later change.
    int delay = -1, laterDelay = -1;
    juce::int64 delayChangedAt = -1;
};

/** The command line's own consistency: what clashes as written is a usage error. */
void checkCommandLine (Session& s)
{
    const auto& o = s.options;
    // The settings are checked before any file is touched, so a wrong --set is a usage error even
    // when the files are fine.
    if (auto error = checkParameterSettings (o.settings); error.isNotEmpty())
        usage (error);
    if (sameFile (o.input, o.output))
        usage ("output would overwrite the input: " + o.output.getFullPathName());
    if (sameFile (o.sidechain, o.output) || sameFile (o.state, o.output))
        usage ("output would overwrite the " + juce::String (sameFile (o.state, o.output) ? "state" : "side-chain")
               + " file: " + o.output.getFullPathName());
    if (o.saveState != juce::File()
        && (sameFile (o.saveState, o.input) || sameFile (o.saveState, o.output) || sameFile (o.saveState, o.sidechain)))
        usage ("--save-state would overwrite the "
               + juce::String (sameFile (o.saveState, o.input) ? "input" : sameFile (o.saveState, o.output) ? "output" : "side-chain")
               + ": " + o.saveState.getFullPathName());
    // An unknown extension is tolerated when the output is a folder, so that checkFiles can give
    // the clearer "is a folder" message.
    s.format = formatForExtension (s.formats, o.output.getFileExtension());
    if (s.format == nullptr && ! o.output.isDirectory())
        usage ("unknown output format '" + o.output.getFileName()
               + "': name it .wav, .aif, .aiff or .flac (WAV, AIFF or FLAC)");
    // Only WAV holds 32-bit float here, and the check applies only when --bits was given.
    if (o.bits != 0 && o.floatOutput && s.format != nullptr && ! s.format->getFormatName().containsIgnoreCase ("wav"))
        usage ("32-bit float output needs a .wav file");
}

/** The files: inputs that are regular files, outputs that can be written. */
void checkFiles (const RenderOptions& o)
{
    if (o.input.isDirectory())
        fail ("input is a folder: " + o.input.getFullPathName() + " (render a folder with --out-dir DIR)");
    if (auto problem = regularFileProblem (o.input, "input"); problem.isNotEmpty())
        fail (problem);
    if (o.output.isDirectory())
        fail ("output is a folder: " + o.output.getFullPathName());
    if (auto problem = outputPathProblem (o.output, "output"); problem.isNotEmpty())
        fail (problem);
    // The checks apply to the file the write replaces, which is the link's destination when the
    // output is a symbolic link.
    const auto written = PendingFile::writtenFile (o.output);
    if (written.exists() && ! written.hasWriteAccess())
        fail ("output is not writable: " + o.output.getFullPathName());
    if (! written.getParentDirectory().isDirectory())
        fail ("output folder does not exist: " + written.getParentDirectory().getFullPathName());

    if (o.saveState != juce::File())
    {
        if (o.saveState.isDirectory())
            fail ("--save-state names a folder: " + o.saveState.getFullPathName());
        if (auto problem = outputPathProblem (o.saveState, "--save-state"); problem.isNotEmpty())
            fail (problem);
        const auto saved = PendingFile::writtenFile (o.saveState);
        if (! saved.getParentDirectory().isDirectory())
            fail ("--save-state folder does not exist: " + saved.getParentDirectory().getFullPathName());
        if (saved.exists() && ! saved.hasWriteAccess())
            fail ("--save-state file is not writable: " + o.saveState.getFullPathName());
    }
}

void openInputs (Session& s)
{
    const auto& o = s.options;
    s.in = openAudioInput (s.formats, o.input, "input");
    // The layout is derived from the input's channel count, and the output bus later uses the same
    // layout.
    s.layout = layoutFor (s.in.channels);
    if (s.layout.isDisabled())
        fail ("unsupported channel count " + juce::String (s.in.channels) + " in " + o.input.getFullPathName()
              + " (mono, stereo, 5.1, 6.1, 7.1 or 7.1.2)");
    if (s.in.warning.isNotEmpty())
        s.warnings.add (s.in.warning);

    if (o.sidechain != juce::File())
    {
        s.side = openAudioInput (s.formats, o.sidechain, "side-chain");
        // The rates must be exactly equal, because the side-chain is fed sample for sample with no
        // resampling.
        if (s.side.sampleRate != s.in.sampleRate)
            fail ("side-chain sample rate " + juce::String (s.side.sampleRate) + " Hz differs from the input's "
                  + juce::String (s.in.sampleRate) + " Hz");
        if (s.side.channels < 1 || s.side.channels > 2)
            fail ("side-chain must be mono or stereo");
        if (s.side.warning.isNotEmpty())
            s.warnings.add (s.side.warning);
    }
    if (o.state != juce::File())
        s.stateBlock = readStateFile (o.state);
}

/** The output's sample format: as asked, else as the input where the format holds it. */
void chooseSampleFormat (Session& s)
{
    const auto& o = s.options;
    auto* reader = s.in.reader.get();
    const bool wavOutput = s.format->getFormatName().containsIgnoreCase ("wav");
    const int inputBits = (int) reader->bitsPerSample;
    // For example, a 24-bit integer input to WAV with no --bits stays 24-bit integer, while a
    // 32-bit float input to AIFF becomes 24-bit integer.
    s.bits = o.bits != 0 ? o.bits : inputBits;
    // A float input keeps float samples where the output format can hold them, else 24-bit.
    s.floatOutput = o.bits != 0 ? o.floatOutput : reader->usesFloatingPointData && wavOutput;
    if (o.bits == 0 && reader->usesFloatingPointData && ! wavOutput)
        s.bits = 24;
    if (s.floatOutput)
        s.bits = 32;
    // 32-bit integer WAV uses its own writer, so it bypasses the format's list of bit depths.
    const bool int32Wav = wavOutput && s.bits == 32 && ! s.floatOutput;
    if (! int32Wav && ! s.format->getPossibleBitDepths().contains (s.bits))
    {
        if (o.bits != 0)
            usage (s.format->getFormatName() + " cannot hold " + juce::String (s.bits) + "-bit samples");
        // Without --bits, an unsupported input depth falls back to 24 where the format has it,
        // else to the last depth it lists, and a warning says so.
        const int held = s.format->getPossibleBitDepths().contains (24) ? 24 : s.format->getPossibleBitDepths().getLast();
        s.warnings.add (s.format->getFormatName() + " cannot hold the input's " + juce::String (s.bits)
                        + "-bit samples: written as " + juce::String (held) + "-bit");
        s.bits = held;
    }
}

void openOutputs (Session& s)
{
    const auto& o = s.options;
    // Constructing the PendingFile deletes any stale temporary and claims a signal slot before the
    // stream opens.
    s.pendingOutput = std::make_unique<PendingFile> (o.output);
    const auto temporary = s.pendingOutput->getTemporary();
    std::unique_ptr<juce::OutputStream> stream;
    // hooks.openOutput can supply the stream in place of a file. A null stream from either path
    // ends the render.
    if (s.hooks.openOutput)
        stream = s.hooks.openOutput (temporary);
    else
    {
        auto file = std::make_unique<juce::FileOutputStream> (temporary);
        if (file->openedOk())
            stream = std::move (file);
    }
    if (stream == nullptr)
        fail ("cannot write to " + temporary.getParentDirectory().getFullPathName());

    auto checked = std::make_unique<CheckedOutputStream> (std::move (stream), s.writeFailure);
    const bool int32Wav = s.format->getFormatName().containsIgnoreCase ("wav") && s.bits == 32 && ! s.floatOutput;
    if (int32Wav)
        s.writer.reset (createInt32WavWriter (checked.get(), s.in.sampleRate, s.in.channels));
    else
        s.writer.reset (s.format->createWriterFor (checked.get(), s.in.sampleRate, (unsigned int) s.in.channels, s.bits,
                                                   {}, 0));
    if (s.writer == nullptr)
        fail ("cannot create a " + s.format->getFormatName() + " writer for " + juce::String (s.in.channels)
              + " channels at " + juce::String (s.bits) + " bits");
    // The writer now owns the stream. If creating the writer fails, checked still holds the stream
    // and deletes it as fail() unwinds.
    checked.release(); // the writer owns it now

    if (o.saveState != juce::File())
    {
        s.pendingState = std::make_unique<PendingFile> (o.saveState);
        // An empty write at this point tests that the state file's folder takes files before the
        // long render starts.
        if (auto error = s.pendingState->writeAll ("", 0); error.isNotEmpty())
            fail ("cannot write the state file into " + s.pendingState->getTarget().getParentDirectory().getFullPathName());
    }
}

/** The strip, as a host opening a project: layout, saved setting, then prepare at the file's rate
    (the setting's own "SampleRate" must not stay in force), then the window and the --set moves. */
void prepareStrip (Session& s)
{
    const auto& o = s.options;
    s.processor = std::make_unique<VostrelAudioProcessor>();
    auto& processor = *s.processor;
    juce::AudioProcessor::BusesLayout buses;
    buses.inputBuses.add (s.layout);
    // The second input bus is the side-chain, disabled when none was given.
    buses.inputBuses.add (s.side.reader != nullptr ? layoutFor (s.side.channels) : juce::AudioChannelSet::disabled());
    buses.outputBuses.add (s.layout);
    processor.activeChannelCount = s.in.channels; // the host has this many channels to offer
    if (! processor.setBusesLayout (buses))
        fail ("the strip refused the " + s.layout.getDescription() + " layout");

    // The state is loaded before prepareToPlay, so preparing at the file's rate overrides any rate
    // the state carries.
    if (s.stateBlock.getSize() > 0)
        processor.setStateInformation (s.stateBlock.getData(), (int) s.stateBlock.getSize());
    processor.prepareToPlay (s.in.sampleRate, o.blockSize);

    if (o.openEditor)
    {
        s.editor.reset (processor.createEditor());
        // Creating the editor queues attachment and preset messages; they are drained here before
        // --set moves any parameter.
        settleHandlers (processor);
    }
    if (! o.settings.empty())
    {
        applyParameterSettings (processor.apvts, o.settings);
        // Only with an editor open do the handlers that react to a parameter change run, so they
        // are drained again.
        if (s.editor != nullptr)
            settleHandlers (processor);
        else
            s.warnings.add ("--set changed the parameters only: with --no-editor they do not reach the sound");
    }

    // A loaded eraser would learn at once, from an empty history: press ERASE later instead.
    s.eraseRequested = processor.INPUTMODE;
    // learnAt is in seconds; for example, 2.5 s at 48000 Hz gives 120000 frames.
    s.learnPosition = (juce::int64) std::llround (o.learnAt * s.in.sampleRate);
    // When the eraser was not requested, the press counts as already done, so streamThrough never
    // triggers it.
    s.eraserPressed = ! s.eraseRequested;
    if (s.eraseRequested)
    {
        // The eraser is held off until learnPosition, and a new filter design is requested for
        // that state.
        processor.INPUTMODE = false;
        processor.humLocked = false;
        processor.firDesignRequest = 2;
    }
}

/** Sets every non-finite sample of channels [first, first + count) to 0 and returns how many there were. */
juce::int64 scrubNonFinite (juce::AudioBuffer<float>& b, int first, int count, int n)
{
    juce::int64 found = 0;
    for (int c = first; c < first + count; ++c)
    {
        float* x = b.getWritePointer (c);
        for (int i = 0; i < n; ++i)
            if (! std::isfinite (x[i]))
            {
                x[i] = 0.0f;
                ++found;
            }
    }
    return found;
}

/** The block of the stream that starts at `position`: input (silence past its end), side-chain. */
void fillBlock (Session& s, juce::AudioBuffer<float>& buffer, juce::AudioBuffer<float>& sidechain,
                juce::int64 position, int n)
{
    const int channels = s.in.channels;
    const int sideChannels = s.side.reader != nullptr ? s.side.channels : 0;
    // The channel count is kept and the sample count set to n; the last argument avoids
    // reallocating when the block shrinks.
    buffer.setSize (buffer.getNumChannels(), n, false, false, true);
    buffer.clear();
    // fromInput is the part of the block the input still covers; for example, with 1000 frames,
    // position 896 and n 512, it reads 104 frames, and the rest stays the silence from clear().
    const auto fromInput = (int) juce::jlimit<juce::int64> (0, n, s.in.frames - position);
    if (fromInput > 0 && ! s.in.reader->read (&buffer, 0, fromInput, position, true, true))
        fail ("read error in " + s.options.input.getFullPathName());
    if (sideChannels > 0)
    {
        sidechain.setSize (sideChannels, n, false, false, true);
        sidechain.clear();
        // A shorter side-chain continues as silence; a longer one is cut where the stream ends.
        if (position < s.side.frames)
            s.side.reader->read (&sidechain, 0, (int) std::min<juce::int64> (n, s.side.frames - position), position,
                                 true, true);
        // The side-chain channels follow the main channels in the one buffer, where the strip's
        // second input bus expects them.
        for (int c = 0; c < sideChannels; ++c)
            buffer.copyFrom (channels + c, 0, sidechain, c, 0, n);
    }
    // A float file can hold NaN or Inf; inside the strip's rings it would poison every later sample.
    s.nonFiniteInput += scrubNonFinite (buffer, 0, channels, n);
    s.nonFiniteSide += scrubNonFinite (buffer, channels, sideChannels, n);
    // Input statistics cover only real input frames, not the silence that follows the input.
    if (fromInput > 0)
        s.inputStats->add (buffer, channels, fromInput);
}

/** Writes the part of a processed block that belongs to the output: with alignment the first
    `delay` samples of the stream are dropped and the output ends where the input does. */
void writeBlock (Session& s, juce::AudioBuffer<float>& buffer, juce::int64 position, int n)
{
    const int channels = s.in.channels;
    s.nonFiniteOutput += scrubNonFinite (buffer, 0, channels, n);
    // With --raw nothing is dropped and the output is the strip's stream as produced.
    const juce::int64 skip = s.options.raw ? 0 : s.delay;
    const auto first = (int) juce::jlimit<juce::int64> (0, n, skip - position);
    // Worked example with delay 300, block 512 and 1000 input frames: position 0 writes samples
    // 300 to 511 (212 of them), position 512 writes all 512, and position 1024 writes 276, for
    // 1000 frames in all.
    const auto last = (int) juce::jlimit<juce::int64> (0, n, skip + s.in.frames - position);
    if (last <= first)
        return;
    const int count = last - first;
    // The kept part is moved to the start of each channel, because the writer writes from sample
    // 0.
    if (first > 0)
        for (int c = 0; c < channels; ++c)
            std::memmove (buffer.getWritePointer (c), buffer.getReadPointer (c) + first, (size_t) count * sizeof (float));
    // Clipping is counted only for integer output, since a float file holds values beyond ±1.
    if (! s.floatOutput)
        for (int c = 0; c < channels; ++c)
        {
            const float* x = buffer.getReadPointer (c);
            for (int i = 0; i < count; ++i)
                s.clipped += (x[i] > 1.0f || x[i] < -1.0f) ? 1 : 0;
        }
    s.outputStats->add (buffer, channels, count);
    // A failure CheckedOutputStream noted stops the render even when the writer itself reported
    // success.
    if (! s.writer->writeFromAudioSampleBuffer (buffer, 0, count) || s.writeFailure.isNotEmpty())
        fail ("write error in " + s.pendingOutput->getTemporary().getFullPathName() + ": "
              + (s.writeFailure.isNotEmpty() ? s.writeFailure : juce::String ("the encoder refused the samples")));
    s.written += count;
}

/** Streams the file through the strip in blocks. The strip's delay is taken after the first block,
    when its filters are designed; by default that much silence follows the input, so the whole
    input comes out, and the output starts that much later in the stream, so it lines up with it. */
void streamThrough (Session& s, const std::function<void (juce::int64, juce::int64)>& progress)
{
    auto& processor = *s.processor;
    const int block = s.options.blockSize;
    const int channels = s.in.channels;
    // The buffer is wide enough for every input channel, including the side-chain's, and for every
    // output channel.
    const int bufferChannels = std::max (processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels());
    juce::AudioBuffer<float> buffer (bufferChannels, block);
    // The side-chain buffer keeps at least one channel, so it is a valid buffer even without a
    // side-chain.
    juce::AudioBuffer<float> sidechain (std::max (1, s.side.reader != nullptr ? s.side.channels : 0), block);
    juce::MidiBuffer midi;
    s.inputStats = std::make_unique<LevelStats> (channels);
    s.outputStats = std::make_unique<LevelStats> (channels);
    const juce::int64 total = s.in.frames;
    juce::int64 end = total;

    for (juce::int64 position = 0; position < end; position += block)
    {
        const int n = (int) std::min<juce::int64> (block, end - position);
        fillBlock (s, buffer, sidechain, position, n);
        // The press happens at block granularity and only inside the input. For example,
        // learnPosition 120000 with blocks of 512 fires at position 120320, the first block start
        // at or after it. A learnPosition past the input never fires, so eraserRan stays false.
        if (! s.eraserPressed && position >= s.learnPosition && position < total)
        {
            processor.humLocked = false;
            processor.INPUTMODE = true;
            processor.firDesignRequest = 2; // the hum delay counts in the ring length
            s.eraserPressed = true;
            s.pressedAt = position;
        }

        // Only processBlock is timed, so reading, writing and statistics do not count toward
        // processSeconds.
        const auto start = std::chrono::steady_clock::now();
        processor.processBlock (buffer, midi);
        s.result.processSeconds += std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();

        const int now = processor.signalDelaySamples();
        if (s.delay < 0)
        {
            // The first block fixes the delay and, unless --raw, extends the stream by that many
            // frames of silence so the delayed tail of the input still comes out.
            s.delay = now;
            if (! s.options.raw)
                end = total + s.delay;
        }
        else if (now != s.delay && s.laterDelay < 0)
        {
            s.laterDelay = now;
            // The change is stamped with the stream position just after the block that showed it.
            s.delayChangedAt = position + n;
        }
        writeBlock (s, buffer, position, n);
        if (progress)
            progress (std::min (position + n, total), total);
    }
}

/** Closes the output, reads it back, writes the state file and moves both into place. */
void finishOutputs (Session& s)
{
    const auto& o = s.options;
    const auto temporary = s.pendingOutput->getTemporary();
    // The editor goes first. Resetting the writer then writes the header through
    // CheckedOutputStream, which is why writeFailure is checked only after it.
    s.editor.reset();
    s.writer.reset(); // finishes the header and closes the temporary file
    if (s.writeFailure.isNotEmpty())
        fail ("write error in " + temporary.getFullPathName() + ": " + s.writeFailure);
    if (! temporary.getParentDirectory().isDirectory())
        fail ("the output folder " + temporary.getParentDirectory().getFullPathName() + " vanished during the render");

    // Read the finished file back: a disk that filled up at the last flush can leave a header that
    // promises more than the file holds.
    try
    {
        // A failure thrown here, including the incomplete-file message below, is caught by the
        // catch block. It then comes out prefixed with the read-back message.
        const auto check = openAudioInput (s.formats, temporary, "output", s.format);
        // Both the frames actually readable and the header's declared count must equal what was
        // written, along with channels and rate.
        if (check.frames != s.written || check.declaredFrames != s.written || check.channels != s.in.channels
            || check.sampleRate != s.in.sampleRate)
            fail ("the written file is incomplete (" + juce::String (check.frames) + " of " + juce::String (s.written)
                  + " frames; is the disk full?): " + o.output.getFullPathName());
    }
    catch (const juce::String& e)
    {
        if (! temporary.existsAsFile())
            fail ("the temporary output vanished during the render: " + temporary.getFullPathName());
        fail ("the written file does not read back (is the disk full?): " + e);
    }

    // The state text is written only after the audio has checked out. The output is committed
    // before the state file.
    if (s.pendingState != nullptr)
    {
        const auto text = stateDocumentText (*s.processor);
        if (auto error = s.pendingState->writeAll (text.toRawUTF8(), text.getNumBytesAsUTF8()); error.isNotEmpty())
            fail ("cannot write the state file " + o.saveState.getFullPathName() + ": " + error);
    }
    if (auto error = s.pendingOutput->commit(); error.isNotEmpty())
        fail (error);
    if (s.pendingState != nullptr)
        if (auto error = s.pendingState->commit(); error.isNotEmpty())
            fail (error);
}

void fillResult (Session& s)
{
    auto& r = s.result;
    const auto& o = s.options;
    const double rate = s.in.sampleRate;
    r.warnings.addArray (s.warnings);
    // An empty input gives an empty output and only a warning, so the render still succeeds.
    if (s.in.frames == 0)
        r.warnings.add ("input " + o.input.getFileName() + " holds no audio: the output is empty too");
    if (s.nonFiniteInput > 0)
        r.warnings.add (juce::String (s.nonFiniteInput) + " non-finite input samples (NaN or Inf) were read as 0");
    if (s.nonFiniteSide > 0)
        r.warnings.add (juce::String (s.nonFiniteSide) + " non-finite side-chain samples (NaN or Inf) were read as 0");
    if (s.nonFiniteOutput > 0)
        r.warnings.add (juce::String (s.nonFiniteOutput) + " non-finite output samples were written as 0");
    // The quoted peak is the largest peak over all output channels.
    if (s.clipped > 0)
        r.warnings.add (juce::String (s.clipped) + " output samples above full scale were clipped to the "
                        + juce::String (s.bits) + "-bit range (peak " + dbfsText (s.outputStats->peak.empty() ? 0.0 : *std::max_element (s.outputStats->peak.begin(), s.outputStats->peak.end()))
                        + " dBFS; --bits 32f keeps them)");

    r.ok = true;
    r.channels = s.in.channels;
    r.sampleRate = rate;
    r.frames = s.written;
    r.raw = o.raw;
    r.delay = s.delay;
    r.laterDelay = s.laterDelay;
    r.delayChangedAt = s.delayChangedAt;
    for (int c = 0; c < s.in.channels; ++c)
        r.levels.push_back ({s.inputStats->peak[(size_t) c], s.inputStats->rms (c), s.outputStats->peak[(size_t) c],
                             s.outputStats->rms (c)});
    // The eraser counts as having run only if the state asked for it and the press actually
    // happened.
    if (s.eraseRequested && s.eraserPressed)
    {
        r.eraserRan = true;
        r.humPeriod = s.processor->strip.humEraser.humPeriod[0];
        // pressedAt is converted to seconds of input; the clamp at 0 keeps a value of -1 from
        // going negative.
        r.humSwitchedOnAt = (double) std::max<juce::int64> (0, s.pressedAt) / rate;
    }
    r.vu = s.processor->vuLevel.load();
    r.peak = s.processor->peakLevel.load();
    r.overload = s.processor->overloadFlag;
    r.description = juce::String (s.in.channels) + " ch (" + s.layout.getDescription() + "), " + juce::String (rate)
                    + " Hz, " + juce::String (r.seconds(), 2) + " s, " + s.format->getFormatName() + " "
                    + juce::String (s.bits) + (s.floatOutput ? "-bit float" : "-bit") + ", block "
                    + juce::String (o.blockSize) + (o.openEditor ? ", editor open" : ", editor closed")
                    + (s.stateBlock.getSize() > 0 ? ", state " + o.state.getFileName() : juce::String());
}

void renderInto (RenderResult& result, const RenderOptions& options, const RenderHooks& hooks,
                 const std::function<void (juce::int64, juce::int64)>& progress)
{
    Session s (options, hooks, result);
    // The order matters. checkCommandLine sets the format that chooseSampleFormat and openOutputs
    // use, and openInputs provides the reader and layout the later steps read.
    checkCommandLine (s);
    checkFiles (options);
    openInputs (s);
    chooseSampleFormat (s);
    openOutputs (s);
    prepareStrip (s);
    streamThrough (s, progress);
    finishOutputs (s);
    fillResult (s);
}
} // namespace

juce::String checkStateFile (const juce::File& file)
{
    try
    {
        // Reuses readStateFile, so a state file is judged exactly as a render would judge it; the
        // thrown message becomes the return value.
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
    // The negated test also catches NaN, so zero, negative and NaN all print -inf; 0.5 prints
    // -6.0.
    if (! (linear > 0.0))
        return "-inf";
    std::ostringstream s;
    s << std::fixed << std::setprecision (1) << 20.0 * std::log10 (linear);
    return s.str();
}

ChannelLevels RenderResult::overall() const
{
    // Peaks are the maximum over channels. RMS is the root of the mean of the squared per-channel
    // RMS values; for example, channels at 1.0 and 0 give about 0.707.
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
    // Levels are given in dB, and a zero level becomes null rather than -infinity.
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
    o->setProperty ("delaySamples", delay >= 0 ? juce::var (delay) : juce::var());
    o->setProperty ("aligned", ok ? juce::var (! raw) : juce::var());

    // Exact values for the worker's hand-over; the report keeps them too.
    juce::Array<juce::var> perChannel;
    // The per-channel values stay linear and exact, so fromJson restores them without a dB round
    // trip.
    for (const auto& l : levels)
        perChannel.add (juce::Array<juce::var> {l.peakIn, l.rmsIn, l.peakOut, l.rmsOut});
    o->setProperty ("levels", perChannel);
    return juce::var (o);
}

// Reads back what toJson wrote. Fields toJson does not write (description, VU, peak, later delay,
// switch-on time) keep their defaults.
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
    r.delay = v["delaySamples"].isVoid() ? -1 : (int) v["delaySamples"];
    // A missing or null "aligned" converts to false, so a failed result reads back as raw.
    r.raw = ! (bool) v["aligned"];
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
    // Safe to call on every render, since the installer returns at once after its first call.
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
        result.exitCode = 1;
    }
    catch (const UsageError& e)
    {
        result.ok = false;
        result.error = e.message;
        result.exitCode = 2;
    }
    return result;
}

int runRender (const RenderOptions& options, std::ostream& out, std::ostream& err, const RenderHooks& hooks)
{
    // The bar is drawn only when stderr is a terminal and not quiet, and only for inputs over
    // 250000 frames.
    ProgressBar bar (err, ! options.quiet && isatty (STDERR_FILENO));
    const auto r = renderFile (options, hooks, [&] (juce::int64 done, juce::int64 total)
                               { if (total > (juce::int64) 250000) bar.update (done, total); });
    bar.finish();

    for (const auto& w : r.warnings)
        err << "vostrel-render: warning: " << rawnames::showPaths (w) << "\n";
    if (! r.ok)
    {
        err << "vostrel-render: " << rawnames::showPaths (r.error) << "\n";
        return r.exitCode;
    }

    // Only the file names after the last "/" are shown, passed through showPaths so aliases appear
    // as their real names.
    out << "vostrel-render: " << rawnames::showPaths (r.input.getFullPathName()).fromLastOccurrenceOf ("/", false, false)
        << " -> " << rawnames::showPaths (r.output.getFullPathName()).fromLastOccurrenceOf ("/", false, false) << "\n";
    out << "  " << r.description << "\n";
    if (r.delay >= 0)
    {
        // For example, 480 samples at 48000 Hz shows as 10.00 ms.
        out << "  strip delay " << r.delay << " samples (" << std::fixed << std::setprecision (2)
            << 1000.0 * r.delay / r.sampleRate << " ms): "
            << (r.raw ? "not compensated (--raw), the output is the strip's stream" : "compensated, the output is aligned with the input");
        if (r.laterDelay >= 0)
            out << "; from " << (double) r.delayChangedAt / r.sampleRate << " s on the strip delays by " << r.laterDelay;
        out << "\n";
    }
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
    // Microsecond steps: benchmarks read this line, and a short render is only a few milliseconds.
    out << "  processing " << std::setprecision (6) << r.processSeconds << " s, real-time factor "
        << std::setprecision (1) << (r.processSeconds > 0.0 ? r.seconds() / r.processSeconds : 0.0) << "x\n";
    out.flush();
    // The stream state is read after the flush, so a closed standard output turns into a warning
    // rather than a failure; the files are already committed.
    if (! out)
        err << "vostrel-render: warning: the report could not be printed (standard output is closed); "
            << rawnames::showPaths (r.output.getFullPathName()) << " was written in full\n";
    return 0;
}
