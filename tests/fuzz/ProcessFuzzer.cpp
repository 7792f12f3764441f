// libFuzzer target: a fuzzed state block is loaded, then a few blocks run through every layout
// the strip accepts. Nothing may crash, read out of bounds or overflow, and the output of a
// well-behaved input must stay finite.
#include "FuzzSupport.h"

namespace
{
using Set = juce::AudioChannelSet;

struct Layout
{
    Set in, out, sidechain;
};

const Layout layouts[] = {
    {Set::mono(), Set::mono(), Set::mono()},
    {Set::stereo(), Set::stereo(), Set::stereo()},
    {Set::stereo(), Set::create5point1(), Set::disabled()},
    {Set::stereo(), Set::create6point1(), Set::stereo()},
    {Set::stereo(), Set::create7point1(), Set::mono()},
    {Set::create5point1(), Set::create5point1(), Set::stereo()},
    {Set::create6point1(), Set::create6point1(), Set::disabled()},
    {Set::create7point1(), Set::create7point1(), Set::stereo()},
    {Set::create7point1point2(), Set::create7point1point2(), Set::stereo()},
};

constexpr int blockSize = 16;
constexpr int blocksPerLayout = 2;
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& p = fuzz::processor();
    // Prepared first, then loaded: the loaded document's sample rate is the one the strip runs at.
    p.prepareToPlay (48000.0, blockSize);
    p.setStateInformation (data, (int) std::min (size, (size_t) std::numeric_limits<int>::max()));
    fuzz::checkLoadedState (p);

    juce::AudioBuffer<float> buffer (16, blockSize);
    juce::MidiBuffer midi;
    juce::Random random (size > 0 ? (juce::int64) data[0] : 0);
    long t = 0;

    for (const auto& l : layouts)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (l.in);
        layout.inputBuses.add (l.sidechain);
        layout.outputBuses.add (l.out);
        if (! p.setBusesLayout (layout))
            fuzz::fail ("layout refused", l.out.getDescription().toRawUTF8(), l.in.size());

        const int channels = std::max (p.getTotalNumInputChannels(), p.getTotalNumOutputChannels());
        for (int b = 0; b < blocksPerLayout; ++b)
        {
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), channels, blockSize);
            for (int i = 0; i < blockSize; ++i, ++t)
            {
                const float hum = 0.3f * std::sin (0.00654f * (float) t);
                for (int c = 0; c < channels; ++c)
                    view.setSample (c, i, hum + 0.2f * (random.nextFloat() - 0.5f));
            }
            p.processBlock (view, midi);
            for (int c = 0; c < p.getTotalNumOutputChannels(); ++c)
                for (int i = 0; i < blockSize; ++i)
                    if (! std::isfinite (view.getSample (c, i)))
                        fuzz::fail ("non-finite output", l.out.getDescription().toRawUTF8(), view.getSample (c, i));
        }
    }
    fuzz::drainMessages();
    return 0;
}
