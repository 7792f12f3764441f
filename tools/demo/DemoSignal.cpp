// vostrel-demo-signal: writes a short stereo test mix with 50 Hz mains hum, for trying the strip.
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <iostream>

namespace
{
constexpr double pi = juce::MathConstants<double>::pi;

/** A plucked note: a few harmonics with an exponential decay. */
double pluck (double t, double freq, double decay)
{
    // A note starting later than t contributes nothing.
    if (t < 0.0)
        return 0.0;
    double s = 0.0;
    // Six partials, harmonic h weighted 1/h².
    for (int h = 1; h <= 6; ++h)
        s += std::sin (2.0 * pi * freq * h * t) / (h * h);
    // min(1, t * 400) is a 2.5 ms linear attack, so a note never starts with a step.
    return s * std::exp (-t / decay) * std::min (1.0, t * 400.0);
}

/** A kick drum: a falling sine sweep. */
double kick (double t)
{
    if (t < 0.0 || t > 0.4)
        return 0.0;
    // This phase integrates a frequency of 45 + 60 exp(-t / 0.03) Hz, which starts at 105 Hz and
    // falls toward 45 Hz.
    const double phase = 2.0 * pi * (45.0 * t + 60.0 * 0.03 * (1.0 - std::exp (-t / 0.03)));
    return std::sin (phase) * std::exp (-t / 0.12);
}

/** Mains hum: 50 Hz and odd/even harmonics, exactly periodic over 20 ms. */
double hum (double t)
{
    // All seven partials (50 to 350 Hz) are whole multiples of 50 Hz, so the 0.3h phase offsets
    // still repeat every 20 ms.
    const double amplitudes[] = {1.0, 0.5, 0.7, 0.25, 0.35, 0.1, 0.15};
    double s = 0.0;
    for (int h = 0; h < 7; ++h)
        s += amplitudes[h] * std::sin (2.0 * pi * 50.0 * (h + 1) * t + 0.3 * h);
    return s;
}
} // namespace

int main (int argc, char* argv[])
{
    // An argument starting with "-" prints the usage text instead of becoming a file name; usage
    // errors exit with 2 and write errors with 1.
    if (argc < 2 || argc > 3 || juce::String (argv[1]).startsWith ("-"))
    {
        std::cerr << "usage: vostrel-demo-signal OUTPUT.wav [SECONDS]\n"
                     "Writes a 48 kHz, 24-bit stereo test mix (plucked chords, kick drum) with 50 Hz hum;\n"
                     "the first second is the hum alone.\n";
        return 2;
    }
    const double seconds = argc == 3 ? juce::String (argv[2]).getDoubleValue() : 8.0;
    // The negated comparison also rejects NaN.
    if (! (seconds > 0.0 && seconds <= 600.0))
    {
        std::cerr << "vostrel-demo-signal: SECONDS must be between 0 and 600\n";
        return 2;
    }

    const double rate = 48000.0;
    const int length = (int) (seconds * rate);
    juce::AudioBuffer<float> buffer (2, length);

    const double chords[4][3] = {{220.0, 277.18, 329.63}, {196.0, 246.94, 293.66},
                                 {174.61, 220.0, 261.63}, {196.0, 246.94, 311.13}};
    const double beat = 0.53; // kick lines fall between the hum's harmonics
    const double leadIn = 1.0; // hum alone before the music, as on a real recording
    juce::Random random (7);
    for (int i = 0; i < length; ++i)
    {
        // t is held at 0 during the lead-in, so the bar arithmetic never goes negative, while the
        // hum uses i / rate and plays throughout.
        const double t = std::max (0.0, i / rate - leadIn);
        const bool playing = i / rate >= leadIn;
        // A bar is 4 beats, or 2.12 s, and the chords cycle every 4 bars.
        const int bar = (int) (t / (4 * beat));
        const double inBar = t - bar * 4 * beat;
        const auto& chord = chords[bar % 4];
        double left = 0.0, right = 0.0;
        for (int n = 0; n < 3; ++n)
        {
            // Notes start half a beat apart: at 0, 0.265 and 0.53 s.
            const double noteStart = n * beat * 0.5;
            const double v = pluck (inBar - noteStart, chord[n], 0.6);
            // The top note is quieter on the left and the root is quieter on the right.
            left += v * (n == 2 ? 0.4 : 0.8);
            right += v * (n == 0 ? 0.4 : 0.8);
        }
        const double inBeat = std::fmod (t, beat);
        const double k = kick (inBeat) * 0.5;
        const double noise = (random.nextDouble() * 2.0 - 1.0) * 0.002;
        // The chords and kick are silenced during the lead-in, while hum and noise are not.
        const double music = playing ? 1.0 : 0.0;
        const double h = hum (i / rate) * 0.04;
        buffer.setSample (0, i, (float) (music * (0.22 * left + k) + h + noise));
        // The noise enters with opposite signs on the two channels.
        buffer.setSample (1, i, (float) (music * (0.22 * right + k) + h - noise));
    }

    const juce::File out = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    // Deleting first matters because JUCE's FileOutputStream appends to an existing file.
    out.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (out);
    if (! stream->openedOk())
    {
        std::cerr << "vostrel-demo-signal: cannot write " << out.getFullPathName() << "\n";
        return 1;
    }
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, 2, 24, {}, 0));
    if (writer == nullptr)
    {
        std::cerr << "vostrel-demo-signal: cannot create a WAV writer\n";
        return 1;
    }
    // Once createWriterFor succeeds, the writer owns the stream, so the unique_ptr must let go of
    // it.
    stream.release();
    writer->writeFromAudioSampleBuffer (buffer, 0, length);
    std::cout << "wrote " << out.getFullPathName() << " (" << seconds << " s)\n";
    return 0;
}
