// vostrel-hum-level: level of mains hum (the fundamental and six harmonics) in a stretch of a file.
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <iomanip>
#include <iostream>

namespace
{
/** Power of one frequency over a Hann-windowed stretch (Goertzel), as a sine's mean square. */
double tonePower (const float* x, int n, double freq, double rate)
{
    // w is the tone's phase step per sample and coeff the Goertzel recurrence factor; for 50 Hz at
    // 48000 Hz, w is about 0.00654 rad.
    const double w = 2.0 * juce::MathConstants<double>::pi * freq / rate;
    const double coeff = 2.0 * std::cos (w);
    double s1 = 0.0, s2 = 0.0, windowSum = 0.0;
    for (int i = 0; i < n; ++i)
    {
        // The Hann window is zero at both ends. main guarantees n is at least 16, so n - 1 is
        // never zero; windowSum is the window's gain, which is divided out below.
        const double hann = 0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * i / (n - 1));
        windowSum += hann;
        const double s0 = x[i] * hann + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    // The final Goertzel step gives the DFT value at exactly freq, which need not fall on a bin of
    // n.
    const double re = s1 - s2 * std::cos (w), im = s2 * std::sin (w);
    // This gives the peak amplitude of a sine: a full-scale sine gives 1, so a power of 0.5, which
    // prints as -3.0.
    const double amplitude = 2.0 * std::sqrt (re * re + im * im) / windowSum;
    return amplitude * amplitude / 2.0;
}
} // namespace

int main (int argc, char* argv[])
{
    // Exit status 2 marks bad arguments, and 1 marks an unreadable file.
    if (argc != 5)
    {
        std::cerr << "usage: vostrel-hum-level FILE MAINS_HZ FROM_S TO_S\n"
                     "Prints the level of the mains fundamental and its first six harmonics, in dBFS.\n";
        return 2;
    }
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const juce::File file = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
    {
        std::cerr << "vostrel-hum-level: cannot read " << file.getFullPathName() << "\n";
        return 1;
    }
    const double mains = juce::String (argv[2]).getDoubleValue();
    const double rate = reader->sampleRate;
    // Seconds become sample positions by truncation, and the end is clipped to the file's length.
    const auto from = (juce::int64) (juce::String (argv[3]).getDoubleValue() * rate);
    const auto to = std::min (reader->lengthInSamples, (juce::int64) (juce::String (argv[4]).getDoubleValue() * rate));
    // Written as a negation so that a NaN frequency fails. The stretch must be 16 samples to 600 s
    // long, which also keeps n within int.
    if (! (mains > 0.0) || from < 0 || to - from < 16 || to - from > (juce::int64) (rate * 600))
    {
        std::cerr << "vostrel-hum-level: bad frequency or stretch\n";
        return 2;
    }
    const int n = (int) (to - from);
    juce::AudioBuffer<float> buffer ((int) reader->numChannels, n);
    reader->read (&buffer, 0, n, from, true, true);

    double power = 0.0;
    // The powers of harmonics 1 to 7 are summed per channel, then averaged over channels.
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int h = 1; h <= 7; ++h)
            power += tonePower (buffer.getReadPointer (c), n, mains * h, rate);
    power /= buffer.getNumChannels();
    // Silence gives zero power, printed as -200.0 instead of minus infinity.
    std::cout << std::fixed << std::setprecision (1) << (power > 0.0 ? 10.0 * std::log10 (power) : -200.0) << "\n";
    return 0;
}
