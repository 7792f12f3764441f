#include "Render.h"

#include "PluginProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cmath>
#include <iomanip>
#include <sstream>
#include <unistd.h>

namespace
{
struct RenderError
{
    juce::String message;
};

[[noreturn]] void fail (const juce::String& message)
{
    throw RenderError {message};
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

juce::String dbfs (double linear)
{
    if (! (linear > 0.0))
        return "-inf";
    std::ostringstream s;
    s << std::fixed << std::setprecision (1) << 20.0 * std::log10 (linear);
    return s.str();
}

/** The state block from a file: a raw block as hosts store it, or the XML document text. */
juce::MemoryBlock readStateFile (const juce::File& file)
{
    if (! file.existsAsFile())
        fail ("state file not found: " + file.getFullPathName());
    if (file.getSize() > 16 * 1024 * 1024)
        fail ("state file is too large to be a state document: " + file.getFullPathName());

    juce::MemoryBlock bytes;
    if (! file.loadFileAsData (bytes))
        fail ("cannot read state file: " + file.getFullPathName());

    juce::String text;
    if (bytes.getSize() >= 8 && std::memcmp (bytes.getData(), "VC2!", 4) == 0)
    {
        const auto xml = juce::AudioProcessor::getXmlFromBinary (bytes.getData(), (int) bytes.getSize());
        if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase ("PARAMETERSIII"))
            fail ("not a Vostrel state block: " + file.getFullPathName());
        return bytes;
    }

    text = bytes.toString();
    const auto xml = juce::parseXML (text);
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase ("PARAMETERSIII"))
        fail ("not a Vostrel state document (expected a PARAMETERSIII root element): " + file.getFullPathName());

    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (*xml, block);
    return block;
}

juce::String stateDocumentText (VostrelAudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    return xml != nullptr ? xml->toString() : juce::String();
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

class Progress
{
public:
    Progress (std::ostream& e, juce::int64 total, bool shown) : err (e), totalSamples (total), enabled (shown) {}

    void update (juce::int64 done)
    {
        if (! enabled || totalSamples <= 0)
            return;
        const int percent = (int) (100 * done / totalSamples);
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
    juce::int64 totalSamples;
    bool enabled;
    int lastPercent = -1;
};
} // namespace

int runRender (const RenderOptions& options, std::ostream& out, std::ostream& err)
{
    try
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();

        // --- Check everything before any sample is processed.
        if (! options.input.existsAsFile())
            fail ("input file not found: " + options.input.getFullPathName());
        if (canonical (options.input) == canonical (options.output))
            fail ("output would overwrite the input: " + options.output.getFullPathName());
        if (options.output.isDirectory())
            fail ("output is a folder: " + options.output.getFullPathName());
        if (options.output.exists() && ! options.output.hasWriteAccess())
            fail ("output is not writable: " + options.output.getFullPathName());

        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (options.input));
        if (reader == nullptr)
            fail ("cannot read input as WAV, AIFF or FLAC: " + options.input.getFullPathName());

        const int channels = (int) reader->numChannels;
        const double rate = reader->sampleRate;
        if (! (rate >= 8000.0 && rate <= 192000.0))
            fail ("unsupported sample rate " + juce::String (rate) + " Hz (8000 to 192000)");
        const auto layout = layoutFor (channels);
        if (layout.isDisabled())
            fail ("unsupported channel count " + juce::String (channels)
                  + " (mono, stereo, 5.1, 6.1, 7.1 or 7.1.2)");

        std::unique_ptr<juce::AudioFormatReader> sidechainReader;
        if (options.sidechain != juce::File())
        {
            if (! options.sidechain.existsAsFile())
                fail ("side-chain file not found: " + options.sidechain.getFullPathName());
            sidechainReader.reset (formats.createReaderFor (options.sidechain));
            if (sidechainReader == nullptr)
                fail ("cannot read side-chain as WAV, AIFF or FLAC: " + options.sidechain.getFullPathName());
            if (sidechainReader->sampleRate != rate)
                fail ("side-chain sample rate " + juce::String (sidechainReader->sampleRate)
                      + " Hz differs from the input's " + juce::String (rate) + " Hz");
            if (sidechainReader->numChannels < 1 || sidechainReader->numChannels > 2)
                fail ("side-chain must be mono or stereo");
        }

        juce::MemoryBlock stateBlock;
        if (options.state != juce::File())
            stateBlock = readStateFile (options.state);

        auto* format = formats.findFormatForFileExtension (options.output.getFileExtension());
        if (format == nullptr)
            format = formats.findFormatForFileExtension (options.input.getFileExtension());
        if (format == nullptr)
            fail ("cannot tell the output format from " + options.output.getFileName());

        int bits = options.bits != 0 ? options.bits : (int) reader->bitsPerSample;
        const bool floatOutput = options.bits != 0 ? options.floatOutput : reader->usesFloatingPointData;
        if (floatOutput && ! format->getFormatName().containsIgnoreCase ("wav"))
            fail ("32-bit float output needs a .wav file");
        if (! format->getPossibleBitDepths().contains (bits))
        {
            if (options.bits != 0)
                fail (format->getFormatName() + " cannot hold " + juce::String (bits) + "-bit samples");
            bits = format->getPossibleBitDepths().contains (24) ? 24 : format->getPossibleBitDepths().getLast();
        }

        const auto outputFolder = options.output.getParentDirectory();
        if (! outputFolder.isDirectory())
            fail ("output folder does not exist: " + outputFolder.getFullPathName());
        juce::TemporaryFile temporary (options.output, juce::TemporaryFile::useHiddenFile);
        std::unique_ptr<juce::AudioFormatWriter> writer;
        {
            auto stream = std::make_unique<juce::FileOutputStream> (temporary.getFile());
            if (! stream->openedOk())
                fail ("cannot write to " + outputFolder.getFullPathName());
            juce::StringPairArray metadata;
            writer.reset (format->createWriterFor (stream.get(), rate, (unsigned int) channels, bits, metadata, 0));
            if (writer == nullptr)
                fail ("cannot create a " + format->getFormatName() + " writer for " + juce::String (channels)
                      + " channels at " + juce::String (bits) + " bits");
            stream.release(); // the writer owns it now
        }

        // --- The strip, laid out as a host would for this file.
        auto processor = std::make_unique<VostrelAudioProcessor>();
        juce::AudioProcessor::BusesLayout buses;
        buses.inputBuses.add (layout);
        buses.inputBuses.add (sidechainReader != nullptr ? layoutFor ((int) sidechainReader->numChannels)
                                                         : juce::AudioChannelSet::disabled());
        buses.outputBuses.add (layout);
        processor->activeChannelCount = channels; // the host has this many channels to offer
        if (! processor->setBusesLayout (buses))
            fail ("the strip refused the " + layout.getDescription() + " layout");
        processor->prepareToPlay (rate, options.blockSize);

        if (stateBlock.getSize() > 0)
            processor->setStateInformation (stateBlock.getData(), (int) stateBlock.getSize());

        std::unique_ptr<juce::AudioProcessorEditor> editor;
        if (options.openEditor)
            editor.reset (processor->createEditor());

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
        const int sidechainChannels = sidechainReader != nullptr ? (int) sidechainReader->numChannels : 0;
        juce::AudioBuffer<float> buffer (bufferChannels, block);
        juce::AudioBuffer<float> sidechain (std::max (1, sidechainChannels), block);
        juce::MidiBuffer midi;
        LevelStats inputStats (channels), outputStats (channels);
        const juce::int64 total = reader->lengthInSamples;
        Progress progress (err, total,
                          ! options.quiet && isatty (STDERR_FILENO) && total > (juce::int64) (rate * 5.0));
        juce::int64 nonFinite = 0;
        double processSeconds = 0.0;

        for (juce::int64 position = 0; position < total; position += block)
        {
            const int n = (int) std::min<juce::int64> (block, total - position);
            buffer.setSize (bufferChannels, n, false, false, true);
            buffer.clear();
            if (! reader->read (&buffer, 0, n, position, true, true))
                fail ("read error in " + options.input.getFullPathName());
            if (sidechainReader != nullptr)
            {
                sidechain.setSize (sidechainChannels, n, false, false, true);
                sidechain.clear();
                if (position < sidechainReader->lengthInSamples)
                    sidechainReader->read (&sidechain, 0, n, position, true, true);
                for (int c = 0; c < sidechainChannels; ++c)
                    buffer.copyFrom (channels + c, 0, sidechain, c, 0, n);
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
            processSeconds += std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();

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
            if (! writer->writeFromAudioSampleBuffer (buffer, 0, n))
                fail ("write error in " + temporary.getFile().getFullPathName());
            progress.update (position + n);
        }
        progress.finish();

        editor.reset();
        writer.reset(); // flushes and closes the temporary file
        if (! temporary.overwriteTargetFileWithTemporary())
            fail ("cannot move the finished render to " + options.output.getFullPathName());

        if (options.saveState != juce::File())
            if (! options.saveState.replaceWithText (stateDocumentText (*processor)))
                fail ("cannot write state file " + options.saveState.getFullPathName());

        // --- Report.
        const double seconds = (double) total / rate;
        out << "vostrel-render: " << options.input.getFileName() << " -> " << options.output.getFileName() << "\n";
        out << "  " << channels << " ch (" << layout.getDescription() << "), " << rate << " Hz, "
            << std::fixed << std::setprecision (2) << seconds << " s, " << format->getFormatName() << " "
            << bits << (floatOutput ? "-bit float" : "-bit") << ", block " << block
            << (options.openEditor ? ", editor open" : ", editor closed")
            << (stateBlock.getSize() > 0 ? ", state " + options.state.getFileName() : juce::String()) << "\n";
        if (eraseRequested)
            out << "  hum eraser switched on at " << std::setprecision (2) << (double) learnPosition / rate
                << " s, learned period " << processor->humEraser.humPeriod[0] << " samples\n";
        out << "  channel  in peak   in RMS  out peak  out RMS  (dBFS)\n";
        for (int c = 0; c < channels; ++c)
            out << "  " << std::setw (7) << c << std::setw (9) << dbfs (inputStats.peak[(size_t) c])
                << std::setw (9) << dbfs (inputStats.rms (c)) << std::setw (10) << dbfs (outputStats.peak[(size_t) c])
                << std::setw (9) << dbfs (outputStats.rms (c)) << "\n";
        out << "  strip: VU " << std::setprecision (4) << processor->vuLevel.load() << ", peak "
            << processor->peakLevel.load() << ", overload " << (processor->overloadFlag ? "yes" : "no") << "\n";
        out << "  processing " << std::setprecision (3) << processSeconds << " s, real-time factor "
            << std::setprecision (1) << (processSeconds > 0.0 ? seconds / processSeconds : 0.0) << "x\n";
        if (nonFinite > 0)
            out << "  warning: " << nonFinite << " non-finite output samples were written as 0\n";
        return 0;
    }
    catch (const RenderError& e)
    {
        err << "vostrel-render: " << e.message << "\n";
        return 1;
    }
}
