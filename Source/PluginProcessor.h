#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>

#include "Parameters.h"
#include "ProcessingValues.h"
#include "strip/Strip.h"

/** The channel strip's host-facing shell. The signal chain never reads the parameter objects: each
    control has a processing value (ProcessingValues), written by the editor's control handler and by
    the state loader; the strip takes a copy of them per run. */
class VostrelAudioProcessor : public juce::AudioProcessor,
                              public vostrel::ProcessingValues,
                              private vostrel::SettingsSource
{
public:
    VostrelAudioProcessor();
    ~VostrelAudioProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void reset() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    bool canAddBus (bool isInput) const override;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;
    void processorLayoutsChanged() override;

    static constexpr int maxChannels = vostrel::Strip::maxChannels;

    //==============================================================================
    // The signal chain, and the parts of its state the editor reaches: the counters it rescales
    // when a time changes, and the hum eraser's lock it clears to learn afresh.
    vostrel::Strip strip;
    GateExpander& gateExpander = strip.gateExpander;
    ChannelCounters &compAtk = strip.compAtk, &compRel = strip.compRel;
    ChannelCounters &limAtk = strip.limAtk, &limRel = strip.limRel;
    std::atomic<bool>& humLocked = strip.humLocked;

    //==============================================================================
    // Values for the editor's meters.
    std::atomic<float> vuLevel {0.0f};
    std::atomic<float> peakLevel {-130.0f};
    std::atomic<bool> overloadFlag {false};

    //==============================================================================
    // Shell members.
    std::atomic<bool> isVst3 {false};
    std::atomic<int> blockSize {2048};
    std::atomic<int> activeChannelCount {2};
    int signalChannelCount = 0;
    bool inputLfe = false, outputLfe = false;

    juce::UndoManager undoManager;
    juce::AudioProcessorValueTreeState apvts;

    /** Designs the FIR filters for the integer sample rate from the current settings. */
    void setFIRCoeffs (int sr, int windows);

    /** quarterPeriod from CROSSOVER and sampleRate: the nearest odd sample count to a quarter period. */
    static int computeQuarterPeriod (double sampleRate, float crossover);

    /** Ring length that holds any design at this rate from settings inside their ranges, so that
        sizing the rings to it never shortens a filter. */
    static int ringLengthFor (double sampleRate);

    /** The strip runs every sample through the whole chain before the next one starts, reading the
        settings per sample: the reference the block path is tested against. */
    bool& perSampleReference = strip.perSampleReference;

    /** A copy of the processing values as the strip reads them. */
    vostrel::StripSettings settings() const noexcept
    {
        vostrel::StripSettings s;
        read (s);
        return s;
    }

    /** Samples the chain currently delays the signal by (eraser read, look-ahead, FIR stages, read-out). */
    int signalDelaySamples() const noexcept;

private:
    void read (vostrel::StripSettings& s) const noexcept override;
    void updateChannelCounts (const juce::AudioBuffer<float>& buffer);
    void sizeRings (double rate);
    /** LFE at the fourth channel of the main input and output; runs whenever the layout changes,
        so the audio thread only reads the two flags. */
    void updateLfeFlags() noexcept;
    void publish (const vostrel::Strip::Meters& m) noexcept;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VostrelAudioProcessor)
};
