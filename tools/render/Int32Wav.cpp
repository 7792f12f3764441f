/*
 * Writes 32-bit integer PCM WAV through a juce AudioFormatWriter. The constructor writes an
 * 80-byte header for an empty file, and write appends interleaved little-endian samples. The
 * destructor rewrites the header with the final frame count, switching to RF64 with a ds64 chunk
 * once the sizes no longer fit in 32 bits. createInt32WavWriter is the only entry point, and its
 * caller owns the returned writer.
 */
#include "Int32Wav.h"

#include <vector>

namespace
{
class Int32WavWriter : public juce::AudioFormatWriter
{
public:
    Int32WavWriter (juce::OutputStream* out, double rate, int channels)
        : juce::AudioFormatWriter (out, "WAV file", rate, (unsigned int) channels, 32), start (out->getPosition())
    {
        usesFloatingPointData = false;
        writeHeader();
    }

    ~Int32WavWriter() override
    {
        // The header is rewritten in place with the final counts, then the stream is returned to
        // its end.
        const auto end = output->getPosition();
        writeHeader();
        output->setPosition (end);
        output->flush();
    }

    bool write (const int** data, int numSamples) override
    {
        const auto channels = (size_t) numChannels;
        bytes.resize ((size_t) numSamples * channels * 4);
        for (int i = 0; i < numSamples; ++i)
            for (size_t c = 0; c < channels; ++c)
            {
                // A null channel pointer writes silence. The value is split into four bytes,
                // lowest first.
                const auto v = (juce::uint32) (data[c] != nullptr ? data[c][i] : 0);
                auto* p = bytes.data() + ((size_t) i * channels + c) * 4;
                p[0] = (juce::uint8) v;
                p[1] = (juce::uint8) (v >> 8);
                p[2] = (juce::uint8) (v >> 16);
                p[3] = (juce::uint8) (v >> 24);
            }
        if (! output->write (bytes.data(), bytes.size()))
            return false;
        frames += (juce::uint64) numSamples;
        return true;
    }

private:
    // RIFF header, a 28-byte chunk that is JUNK (or ds64 once the data outgrows 32-bit sizes),
    // fmt and the data chunk's header: 80 bytes before the samples.
    void writeHeader()
    {
        const auto dataBytes = frames * numChannels * 4;
        // The RIFF size leaves out the first 8 bytes: 80 - 8 = 72. For 1000 stereo frames, the
        // data is 1000 * 2 * 4 = 8000 bytes, and the RIFF size is 8072.
        const auto riffBytes = dataBytes + 72;
        const bool rf64 = riffBytes > 0xFFFFFFFFull;
        output->setPosition (start);
        output->write (rf64 ? "RF64" : "RIFF", 4);
        output->writeInt (rf64 ? -1 : (int) (juce::uint32) riffBytes);
        output->write ("WAVE", 4);
        output->write (rf64 ? "ds64" : "JUNK", 4);
        // 28 bytes: three 64-bit sizes and a 32-bit table length, kept as zeros in JUNK for plain
        // RIFF.
        output->writeInt (28);
        output->writeInt64 (rf64 ? (juce::int64) riffBytes : 0);
        output->writeInt64 (rf64 ? (juce::int64) dataBytes : 0);
        output->writeInt64 (rf64 ? (juce::int64) frames : 0);
        output->writeInt (0);
        output->write ("fmt ", 4);
        output->writeInt (16);
        output->writeShort (1); // PCM
        output->writeShort ((short) numChannels);
        output->writeInt ((int) sampleRate);
        // Byte rate and block align; at 48000 Hz stereo these are 384000 and 8.
        output->writeInt ((int) sampleRate * (int) numChannels * 4);
        output->writeShort ((short) (numChannels * 4));
        output->writeShort (32);
        output->write ("data", 4);
        output->writeInt (rf64 ? -1 : (int) (juce::uint32) dataBytes);
    }

    juce::int64 start;
    juce::uint64 frames = 0;
    std::vector<juce::uint8> bytes;
};
} // namespace

juce::AudioFormatWriter* createInt32WavWriter (juce::OutputStream* out, double sampleRate, int channels)
{
    return new Int32WavWriter (out, sampleRate, channels);
}
