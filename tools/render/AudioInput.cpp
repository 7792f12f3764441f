/*
 * Opens a WAV, AIFF or FLAC file for rendering and works out how many frames it really holds.
 * openAudioInput tries the registered JUCE readers first and falls back to Float64WavReader for
 * 64-bit float WAV; it then checks channel count, sample format and rate, and throws the message
 * through refuse on any failure. For WAV and AIFF it walks the chunk headers itself (scanWav,
 * scanAiff) to find where the sound data starts and how long it is; for FLAC, checkFlac decodes
 * the whole stream with libFLAC. The count found is compared with the header's: a shortfall sets a
 * warning, and an excess replaces the reader's length.
 */
#include "AudioInput.h"
#include "PendingFile.h"
#include "RawNames.h"

#include <FLAC/stream_decoder.h>


namespace
{
// Every check here reports failure by throwing the message as a juce::String, as the header
// promises.
[[noreturn]] void refuse (const juce::String& message)
{
    throw message;
}

/** Where the sample data of a WAV or AIFF file starts, read as JUCE's readers read it; -1 if unknown. */
struct PcmLayout
{
    // A byte offset from the start of the file; it stays -1 when no sound data chunk is found.
    juce::int64 dataStart = -1;
    juce::int64 dataBytes = -1; // as the sound data chunk declares them; -1 if unknown
    int headerChannels = -1;    // as the header states it, before any reader's conversion
    bool float64 = false;       // WAV of 64-bit float samples, which JUCE's reader refuses
    // Only scanWav fills this; scanAiff leaves it 0.
    double sampleRate = 0.0;
};

juce::uint32 le32 (const juce::uint8* p) { return juce::ByteOrder::littleEndianInt (p); }
juce::uint32 be32 (const juce::uint8* p) { return juce::ByteOrder::bigEndianInt (p); }

PcmLayout scanWav (juce::InputStream& in)
{
    PcmLayout layout;
    juce::uint8 h[12];
    if (in.read (h, 12) != 12)
        return layout;
    // RF64 and BW64 share the RIFF layout but may hold 64-bit sizes in a ds64 chunk.
    const bool rf64 = std::memcmp (h, "RF64", 4) == 0 || std::memcmp (h, "BW64", 4) == 0;
    if ((! rf64 && std::memcmp (h, "RIFF", 4) != 0) || std::memcmp (h + 8, "WAVE", 4) != 0)
        return layout;

    // Every chunk up to the end of the file, as the reader walks them; the last "data" chunk wins.
    juce::int64 pos = 12;
    const juce::int64 size = in.getTotalLength();
    juce::int64 rf64DataLength = -1;
    // The walk needs a whole 8-byte chunk header; a failed seek or short read stops it and keeps
    // what was found.
    while (pos + 8 <= size)
    {
        juce::uint8 c[8];
        if (! in.setPosition (pos) || in.read (c, 8) != 8)
            break;
        // The unsigned 32-bit length is widened into int64, so it is never negative.
        const juce::int64 length = le32 (c + 4);
        if (std::memcmp (c, "ds64", 4) == 0)
        {
            // The ds64 body holds the RIFF size, then the data size at byte 8.
            juce::uint8 d[16];
            if (in.read (d, 16) == 16)
                rf64DataLength = (juce::int64) juce::ByteOrder::littleEndianInt64 (d + 8);
        }
        else if (std::memcmp (c, "fmt ", 4) == 0)
        {
            juce::uint8 f[16];
            if (in.read (f, 16) == 16)
            {
                const int tag = juce::ByteOrder::littleEndianShort (f);
                layout.headerChannels = (int) juce::ByteOrder::littleEndianShort (f + 2);
                layout.sampleRate = (double) le32 (f + 4);
                juce::uint8 sub[10];
                // In a 40-byte extensible format chunk, the subformat starts at byte 24 of the
                // body; a first field of 3 means IEEE float, as tag 3 does.
                const bool extensibleFloat = tag == 0xFFFE && length >= 40 && in.setPosition (pos + 8 + 24)
                                             && in.read (sub, 2) == 2 && juce::ByteOrder::littleEndianShort (sub) == 3;
                layout.float64 = (tag == 3 || extensibleFloat) && juce::ByteOrder::littleEndianShort (f + 14) == 64;
            }
        }
        else if (std::memcmp (c, "data", 4) == 0)
        {
            layout.dataStart = pos + 8;
            // In RF64 a data length of 0xFFFFFFFF means the real size is the one the ds64 chunk
            // gave.
            layout.dataBytes = (rf64 && length == 0xFFFFFFFF) ? rf64DataLength : length;
            if (rf64 && rf64DataLength > 0)
            {
                // Steps over the data by its 64-bit size, with the same even padding as every
                // chunk.
                pos += 8 + rf64DataLength + (rf64DataLength & 1);
                continue;
            }
        }
        // Chunks are padded to an even length: a 13-byte chunk at 12 moves pos to 12 + 8 + 13 + 1
        // = 34.
        pos += 8 + length + (length & 1);
    }
    return layout;
}

// AIFF is big-endian. The channel count is the first field of COMM; the sample rate is not read.
PcmLayout scanAiff (juce::InputStream& in)
{
    PcmLayout layout;
    juce::uint8 h[12];
    if (in.read (h, 12) != 12 || std::memcmp (h, "FORM", 4) != 0
        || (std::memcmp (h + 8, "AIFF", 4) != 0 && std::memcmp (h + 8, "AIFC", 4) != 0))
        return layout;

    juce::int64 pos = 12;
    const juce::int64 size = in.getTotalLength();
    while (pos + 8 <= size)
    {
        juce::uint8 c[8];
        if (! in.setPosition (pos) || in.read (c, 8) != 8)
            break;
        const juce::int64 length = be32 (c + 4);
        if (std::memcmp (c, "COMM", 4) == 0)
        {
            juce::uint8 f[2];
            if (in.read (f, 2) == 2)
                layout.headerChannels = (int) juce::ByteOrder::bigEndianShort (f);
        }
        else if (std::memcmp (c, "SSND", 4) == 0)
        {
            juce::uint8 f[4];
            if (in.read (f, 4) == 4)
            {
                // The SSND body starts with a 4-byte offset and a 4-byte block size, so the
                // samples begin 16 bytes past the chunk plus that offset: at 70 for a chunk at 54
                // with offset 0.
                layout.dataStart = pos + 16 + be32 (f);
                layout.dataBytes = length - 8 - (juce::int64) be32 (f);
            }
            break; // the reader stops at the sound data too
        }
        pos += 8 + length + (length & 1);
    }
    return layout;
}

/** Decodes a whole FLAC stream with libFLAC, which reports errors that JUCE's reader hides. */
struct FlacCheck
{
    // decoded counts frames per channel as blocks arrive; firstErrorAt is that count when the
    // first error came.
    juce::int64 decoded = 0;
    juce::int64 firstErrorAt = -1;
    juce::String error;

    static FLAC__StreamDecoderWriteStatus onWrite (const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                 const FLAC__int32* const*, void* self)
    {
        // The samples themselves are not kept, only counted.
        static_cast<FlacCheck*> (self)->decoded += frame->header.blocksize;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    static void onError (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* self)
    {
        auto& c = *static_cast<FlacCheck*> (self);
        // Only the first error is recorded; later ones are ignored.
        if (c.firstErrorAt < 0)
        {
            c.firstErrorAt = c.decoded;
            c.error = FLAC__StreamDecoderErrorStatusString[status];
        }
    }

    static void onMetadata (const FLAC__StreamDecoder*, const FLAC__StreamMetadata*, void*) {}
};

/** Frames a FLAC file really decodes to; throws on a decode error before the end of the data. */
juce::int64 checkFlac (const juce::File& source, const juce::File& file, const juce::String& role)
{
    FlacCheck check;
    auto* decoder = FLAC__stream_decoder_new();
    if (decoder == nullptr)
        refuse ("out of memory while checking " + role + " " + file.getFullPathName());
    // libFLAC opens the readable name, while messages name the file as given.
    const auto init = FLAC__stream_decoder_init_file (decoder, source.getFullPathName().toRawUTF8(), FlacCheck::onWrite,
                                                      FlacCheck::onMetadata, FlacCheck::onError, &check);
    bool finished = false;
    if (init == FLAC__STREAM_DECODER_INIT_STATUS_OK)
        finished = FLAC__stream_decoder_process_until_end_of_stream (decoder) != 0;
    // The state is read before the decoder is deleted.
    const auto state = FLAC__stream_decoder_get_state (decoder);
    FLAC__stream_decoder_delete (decoder);

    if (init != FLAC__STREAM_DECODER_INIT_STATUS_OK || ! finished
        || (state != FLAC__STREAM_DECODER_END_OF_STREAM && state != FLAC__STREAM_DECODER_SEARCH_FOR_METADATA))
        refuse ("FLAC decode failure in " + role + " " + file.getFullPathName());

    // A stream cut short loses sync only in its last frame; anything earlier is corruption.
    if (check.firstErrorAt >= 0)
    {
        // Frames decoded after the error mean it was not in the last frame: an error at 4096 with
        // 8192 decoded is refused, while one at 8192 with 8192 decoded returns 8192.
        juce::int64 afterError = check.decoded - check.firstErrorAt;
        if (afterError > 0)
            refuse ("FLAC decode error in " + role + " " + file.getFullPathName() + " at frame "
                    + juce::String (check.firstErrorAt) + " (" + check.error + ")");
    }
    return check.decoded;
}

/** 64-bit float WAV data, which JUCE's reader does not decode: read as doubles, handed on as floats. */
class Float64WavReader : public juce::AudioFormatReader
{
public:
    // The base reader owns the stream as input from here on.
    Float64WavReader (juce::InputStream* in, const PcmLayout& layout)
        : juce::AudioFormatReader (in, "WAV file"), dataStart (layout.dataStart)
    {
        sampleRate = layout.sampleRate;
        bitsPerSample = 64;
        usesFloatingPointData = true;
        // At least one channel, so the length division below never divides by zero.
        numChannels = (unsigned int) std::max (1, layout.headerChannels);
        const auto remaining = std::max<juce::int64> (0, in->getTotalLength() - dataStart);
        // Each frame is 8 bytes per channel: 960000 data bytes in stereo give 60000 frames.
        // Without a declared size, everything up to the end of the file counts.
        lengthInSamples = (layout.dataBytes >= 0 ? layout.dataBytes : remaining) / (8 * (juce::int64) numChannels);
    }

    bool readSamples (int* const* dest, int numDest, int destOffset, juce::int64 start, int numSamples) override
    {
        // Zeroes the requested samples past lengthInSamples and shrinks numSamples to what
        // remains.
        clearSamplesBeyondAvailableLength (dest, numDest, destOffset, start, numSamples, lengthInSamples);
        if (numSamples <= 0)
            return true;
        const auto frameBytes = (size_t) numChannels * sizeof (double);
        std::vector<char> bytes ((size_t) numSamples * frameBytes);
        // Frames are interleaved, so frame start lies start * frameBytes bytes into the data.
        input->setPosition (dataStart + start * (juce::int64) frameBytes);
        const int got = input->read (bytes.data(), (int) bytes.size());
        // A short or failed read leaves the rest as zeros, which decode as silence.
        std::fill (bytes.begin() + std::max (0, got), bytes.end(), 0);
        for (int c = 0; c < numDest; ++c)
            if (dest[c] != nullptr)
            {
                // With usesFloatingPointData set, the destination buffers hold floats.
                auto* out = reinterpret_cast<float*> (dest[c]) + destOffset;
                for (int i = 0; i < numSamples; ++i)
                {
                    // Destination channels beyond the file's count repeat its last channel.
                    const auto* p = reinterpret_cast<const juce::uint8*> (bytes.data() + (size_t) i * frameBytes
                                                                            + (size_t) std::min (c, (int) numChannels - 1) * 8);
                    // The bytes are read little-endian and copied into a double with memcpy, which
                    // reinterprets them without breaking aliasing rules.
                    const auto bits = juce::ByteOrder::littleEndianInt64 (p);
                    double v;
                    std::memcpy (&v, &bits, sizeof v);
                    out[i] = (float) v;
                }
            }
        return true;
    }

private:
    juce::int64 dataStart;
};

juce::String secondsText (juce::int64 frames, double rate)
{
    return juce::String ((double) frames / rate, 2) + " s";
}
} // namespace

void registerRenderFormats (juce::AudioFormatManager& m)
{
    // WAV is registered as the default format.
    m.registerFormat (new juce::WavAudioFormat(), true);
    m.registerFormat (new juce::AiffAudioFormat(), false);
    m.registerFormat (new juce::FlacAudioFormat(), false);
}

juce::AudioFormat* formatForExtension (juce::AudioFormatManager& m, const juce::String& extension)
{
    const auto e = extension.toLowerCase();
    // Only these four extensions are accepted, in any case, even where JUCE knows others.
    if (e != ".wav" && e != ".aif" && e != ".aiff" && e != ".flac")
        return nullptr;
    return m.findFormatForFileExtension (e);
}

AudioInput openAudioInput (juce::AudioFormatManager& formats, const juce::File& file, const juce::String& role,
                           juce::AudioFormat* knownFormat)
{
    if (auto problem = regularFileProblem (file, role); problem.isNotEmpty())
        refuse (problem);

    AudioInput in;
    const auto source = rawnames::readable (file); // the same file, by a name JUCE can open
    // When source is an alias, its name may not tell the format, so the original's extension
    // chooses the reader.
    if (knownFormat == nullptr && source != file) // an alias: its own name tells the format
        knownFormat = formats.findFormatForFileExtension (file.getFileExtension());
    if (knownFormat != nullptr)
        in.reader.reset (knownFormat->createReaderFor (source.createInputStream().release(), true));
    else
        in.reader.reset (formats.createReaderFor (source));
    // The 64-bit float fallback is tried only when no reader accepted the file; the stream then
    // passes to Float64WavReader.
    if (in.reader == nullptr)
        if (auto stream = source.createInputStream())
            if (const auto wav = scanWav (*stream); wav.float64 && wav.dataStart >= 0 && wav.headerChannels > 0)
                in.reader = std::make_unique<Float64WavReader> (stream.release(), wav);
    if (in.reader == nullptr)
        refuse ("cannot read " + role + " as WAV, AIFF or FLAC: " + file.getFullPathName());

    auto& r = *in.reader;
    const auto formatName = r.getFormatName();
    // FLAC skips the chunk scan; its length comes from the full decode below.
    const bool isFlac = formatName.containsIgnoreCase ("flac");
    PcmLayout layout;
    if (! isFlac)
        if (auto stream = source.createInputStream())
            layout = formatName.containsIgnoreCase ("aiff") ? scanAiff (*stream) : scanWav (*stream);

    // The reader widens a 16-bit header field through a signed short: report what the file says.
    in.channels = layout.headerChannels >= 0 ? layout.headerChannels : (int) r.numChannels;
    // The header's count must also match the reader's, so a count the reader widened differently
    // is refused.
    if (in.channels < 1 || in.channels > 65535 || (int) r.numChannels != in.channels)
        refuse ("unsupported channel count " + juce::String (in.channels) + " in " + role + " "
                + file.getFullPathName() + " (mono, stereo, 5.1, 6.1, 7.1 or 7.1.2)");

    const int bits = (int) r.bitsPerSample;
    // Accepted: 32 or 64-bit float, FLAC integers of 4 to 32 bits, and WAV or AIFF integers of 8,
    // 16, 24 or 32 bits.
    const bool validBits = r.usesFloatingPointData ? (bits == 32 || bits == 64)
                           : isFlac               ? (bits >= 4 && bits <= 32)
                                                  : (bits == 8 || bits == 16 || bits == 24 || bits == 32);
    if (! validBits)
        refuse ("unsupported sample format in " + role + " " + file.getFullPathName() + ": " + juce::String (bits)
                + (r.usesFloatingPointData ? "-bit float" : "-bit") + " (8, 16, 24 or 32-bit, or 32 or 64-bit float)");

    in.sampleRate = r.sampleRate;
    // Written as a negation so that a NaN rate is refused too.
    if (! (in.sampleRate >= 8000.0 && in.sampleRate <= 192000.0))
        refuse ("unsupported sample rate " + juce::String (in.sampleRate) + " Hz in " + role + " "
                + file.getFullPathName() + " (8000 to 192000)");

    // The frames the sound data really holds: its chunk as declared, or up to the end of the file when
    // the declaration is missing (0, a recorder that died first) or runs past the end.
    in.declaredFrames = r.lengthInSamples;
    // A negative declared length counts as 0; this value stands when no data chunk was found.
    juce::int64 present = std::max<juce::int64> (0, in.declaredFrames);
    if (isFlac)
        present = checkFlac (source, file, role);
    else if (layout.dataStart >= 0)
    {
        // Stereo 24-bit gives 6 bytes per frame, so 600000 bytes hold 100000 frames.
        const auto bytesPerFrame = (juce::int64) in.channels * (bits / 8);
        const auto remaining = std::max<juce::int64> (0, source.getSize() - layout.dataStart);
        // The declared size is used only when it is positive and fits in the file; otherwise
        // everything after dataStart counts.
        const auto bytes = (layout.dataBytes > 0 && layout.dataBytes <= remaining) ? layout.dataBytes : remaining;
        present = bytes / bytesPerFrame;
    }

    in.frames = present;
    if (in.declaredFrames > present)
        in.warning = role + " " + file.getFileName() + " is damaged: its header declares "
                     + juce::String (in.declaredFrames) + " frames (" + secondsText (in.declaredFrames, in.sampleRate)
                     + ") but it holds " + juce::String (in.frames) + " (" + secondsText (in.frames, in.sampleRate)
                     + "); rendered what it holds";
    else if (in.declaredFrames < present)
    {
        in.warning = role + " " + file.getFileName() + " has a stale header: it declares "
                     + juce::String (std::max<juce::int64> (0, in.declaredFrames)) + " frames but its sound data holds "
                     + juce::String (present) + " (" + secondsText (present, in.sampleRate) + "); rendered them all";
        // Raising the reader's length lets it deliver the frames the header left out, and
        // declaredFrames follows so the two agree.
        r.lengthInSamples = present; // the readers clip every read to this
        in.declaredFrames = present;
    }
    return in;
}
