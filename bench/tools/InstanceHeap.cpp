// Heap held by one processor instance as a host would run it: stereo in and out with a stereo
// side-chain bus, prepared for a rate and a block size, a state loaded and one block processed.
//   vostrel-heap [RATE] [STATE.xml]      (default 48000 Hz, no state)
// Prints "heap instance=BYTES shared=BYTES": the instance's own heap, and the heap made once per
// process and shared by every instance (the FFT plans), measured with a first instance; then the
// memory the second instance makes resident (what it has written: untouched heap costs nothing)
// after construction, prepare, the state and one block, and after 10 s of audio more.

#include "PluginProcessor.h"

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <unistd.h>

namespace
{
long long heapInUse()
{
    const auto m = mallinfo2();
    return (long long) m.uordblks + (long long) m.hblkhd;
}

long long residentBytes()
{
    std::ifstream statm ("/proc/self/statm");
    long long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (long long) sysconf (_SC_PAGESIZE);
}

void play (VostrelAudioProcessor& p, int blocks)
{
    juce::AudioBuffer<float> buffer (p.getTotalNumInputChannels(), 512);
    juce::MidiBuffer midi;
    juce::Random noise (7);
    for (int b = 0; b < blocks; ++b)
    {
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            for (int i = 0; i < 512; ++i)
                buffer.setSample (c, i, 0.2f * (noise.nextFloat() - 0.5f));
        p.processBlock (buffer, midi);
    }
}

std::unique_ptr<VostrelAudioProcessor> makeInstance (double rate, const juce::File& state)
{
    using Set = juce::AudioChannelSet;
    auto p = std::make_unique<VostrelAudioProcessor>();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (Set::stereo());
    layout.inputBuses.add (Set::stereo());
    layout.outputBuses.add (Set::stereo());
    if (! p->setBusesLayout (layout))
        return nullptr;
    p->prepareToPlay (rate, 512);
    if (state.existsAsFile())
        if (auto xml = juce::parseXML (state))
        {
            juce::MemoryBlock block;
            juce::AudioProcessor::copyXmlToBinary (*xml, block);
            p->setStateInformation (block.getData(), (int) block.getSize());
        }
    juce::AudioBuffer<float> buffer (p->getTotalNumInputChannels(), 512);
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < 512; ++i)
            buffer.setSample (c, i, 0.1f * (float) ((i * 7 + c * 3) % 11 - 5));
    juce::MidiBuffer midi;
    p->processBlock (buffer, midi);
    return p;
}
} // namespace

int main (int argc, char** argv)
{
    const double rate = argc > 1 ? std::atof (argv[1]) : 48000.0;
    const juce::File state = argc > 2 ? juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]) : juce::File();
    if (! (rate >= 8000.0 && rate <= 384000.0))
    {
        std::fprintf (stderr, "usage: vostrel-heap [RATE] [STATE.xml]\n");
        return 2;
    }
    juce::ScopedJuceInitialiser_GUI juce;

    const long long before = heapInUse();
    auto first = makeInstance (rate, state);
    const long long withFirst = heapInUse();
    play (*first, (int) (10.0 * rate / 512.0));
    const long long residentBefore = residentBytes();
    auto second = makeInstance (rate, state);
    const long long withSecond = heapInUse();
    const long long residentPrepared = residentBytes();
    if (first == nullptr || second == nullptr)
    {
        std::fprintf (stderr, "vostrel-heap: the stereo layout was refused\n");
        return 1;
    }
    const long long instance = withSecond - withFirst;
    std::printf ("heap instance=%lld shared=%lld\n", instance, (withFirst - before) - instance);
    play (*second, (int) (10.0 * rate / 512.0));
    std::printf ("resident instance=%lld prepared=%lld\n", residentBytes() - residentBefore,
                 residentPrepared - residentBefore);
    return 0;
}
