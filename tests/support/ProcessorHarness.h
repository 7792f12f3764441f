#pragma once

#include <gtest/gtest.h>

#include "PluginProcessor.h"

#include <memory>

/** A heap-allocated processor (its rings are large) in a chosen main layout with a side-chain bus,
    prepared, and with unity output gains, so that blocks can be driven through it directly. */
struct ProcessorHarness
{
    /** Unity output gains, or the balance gains as construction leaves them (0.5 each). */
    enum class Balance
    {
        unity,
        initial
    };

    explicit ProcessorHarness (const juce::AudioChannelSet& in, const juce::AudioChannelSet& out,
                               const juce::AudioChannelSet& sidechain = juce::AudioChannelSet::stereo(),
                               double rate = 48000.0, int block = 512, Balance balance = Balance::unity)
    {
        // The accepted layouts depend on how many channels the strip currently treats as active.
        p->activeChannelCount = in.size() > out.size() ? in.size() : out.size();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (in);
        layout.inputBuses.add (sidechain);
        layout.outputBuses.add (out);
        EXPECT_TRUE (p->setBusesLayout (layout));
        p->prepareToPlay (rate, block);
        if (balance == Balance::unity)
        {
            p->balanceGainLeft = 1.0f;
            p->balanceGainRight = 1.0f;
        }
    }

    int bufferChannels() const
    {
        return std::max (p->getTotalNumInputChannels(), p->getTotalNumOutputChannels());
    }

    /** Buffer index of the side-chain bus's first channel. */
    int sidechainChannel() const { return p->getMainBusNumInputChannels(); }

    juce::AudioBuffer<float> makeBuffer (int samples) const
    {
        juce::AudioBuffer<float> b (bufferChannels(), samples);
        b.clear();
        return b;
    }

    void run (juce::AudioBuffer<float>& buffer)
    {
        juce::MidiBuffer midi;
        p->processBlock (buffer, midi);
    }

    std::unique_ptr<VostrelAudioProcessor> p = std::make_unique<VostrelAudioProcessor>();
};
