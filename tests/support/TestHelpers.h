#pragma once

#include "PluginProcessor.h"

#include <memory>

namespace testing_support
{
using Set = juce::AudioChannelSet;

/** A prepared processor on the given main layout (side-chain stereo unless told otherwise). */
inline std::unique_ptr<VostrelAudioProcessor> makeProcessor (const Set& in, const Set& out, double rate = 48000.0,
                                                             int block = 512,
                                                             const Set& sidechain = Set::stereo())
{
    auto p = std::make_unique<VostrelAudioProcessor>();
    p->activeChannelCount = 16; // let every layout through the negotiation
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (in);
    layout.inputBuses.add (sidechain);
    layout.outputBuses.add (out);
    const bool ok = p->setBusesLayout (layout);
    jassert (ok);
    juce::ignoreUnused (ok);
    p->prepareToPlay (rate, block);
    return p;
}

/** A buffer shaped as the host hands it to the processor: max(inputs, outputs) channels. */
inline juce::AudioBuffer<float> makeBuffer (const juce::AudioProcessor& p, int samples)
{
    juce::AudioBuffer<float> b (std::max (p.getTotalNumInputChannels(), p.getTotalNumOutputChannels()), samples);
    b.clear();
    return b;
}

inline void process (juce::AudioProcessor& p, juce::AudioBuffer<float>& b)
{
    juce::MidiBuffer midi;
    p.processBlock (b, midi);
}
} // namespace testing_support
