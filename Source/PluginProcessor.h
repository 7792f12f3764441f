#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>

#include "Parameters.h"
#include "strip/Strip.h"

/** The channel strip. The signal chain never reads the parameter objects: each control has a
    processing value below, written by the editor's control handler and by the state loader, and read
    by the audio thread at the point of use. */
class VostrelAudioProcessor : public juce::AudioProcessor, private vostrel::SettingsSource
{
public:
    VostrelAudioProcessor();
    ~VostrelAudioProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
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
    // Processing values, in the unit the processing uses. Plain members are read without
    // synchronisation; the others cross threads as atomics.
    float INPUTLVL = 1.0f;
    std::atomic<bool> INPUTMODE {false};
    std::atomic<int> ERASER {40};
    std::atomic<bool> EPA {false};
    std::atomic<bool> NOISEGATE {false}, NG_LOG {true}, NG_SC {false};
    std::atomic<float> NG_THRESHOLD {1.0f}, EXP_THRESHOLD {1.0f};
    std::atomic<float> EXP_RATIO {1.0f};
    bool LOWPASSIN = false;
    float LOWPASS = 12249.86f, LOWPASSQ = 0.41f;
    std::atomic<float> HIGHF {12249.86f}, HIGHMIDF {2249.97f}, LOWMIDF {489.99f}, LOWF {98.0f};
    std::atomic<float> HG {0.0f}, HIGHMIDG {0.0f}, LOWMIDG {0.0f}, LG {0.0f}; // linear gain minus 1
    std::atomic<float> HIGHQ {0.41f}, HIGHMIDQ {0.41f}, LOWMIDQ {0.41f}, LOWQ {0.41f};
    bool HIGHBELL = false, HIGHMIDBELL = true, LOWMIDBELL = true, LOWBELL = false;
    float CROSSOVER = 98.0f;
    std::atomic<bool> BYPASS_CROSSOVER {false};
    float QFACTOR = 0.41f;
    int WINDOWS = 1;
    float PHASE = 0.0f, SUBLVL = 50.0f;
    std::atomic<bool> INVERT {false};
    std::atomic<bool> AUTO {true};
    std::atomic<bool> OUTCOMPRESSOR {false}, KNEE {false}, COMP_SC {false};
    std::atomic<float> THRESHOLD {1.0f}, RATIO {1.0f}, COMPMIX {1.0f};
    std::atomic<float> LIMTHRESHOLD {1.0f}, LIMRATIO {1.0f}, LIMMIX {1.0f};
    std::atomic<float> BALANCE {50.0f};
    std::atomic<float> MASTER {1.0f};
    std::atomic<bool> MUTE {false};
    bool BYPASS = false;

    // Times in milliseconds; they reach the processing through the derived sample counts.
    std::atomic<float> NG_ATTACK {1.0f}, NG_HOLD {0.0f}, NG_RELEASE {212.0f}, NG_LOOK_AHEAD {1.0f};
    std::atomic<float> EXP_ATTACK {1.0f}, EXP_HOLD {0.0f}, EXP_RELEASE {212.0f};
    std::atomic<float> ATTACK {0.053f}, RELEASE {0.212f}, LIMATTACK {1.0f}, limRelease {1.0f};

    // Stored, shown and saved; no processing reads them.
    std::atomic<float> NG_RANGE {1.0f}, NG_RATIO {1.0f}, EXP_RANGE {1.0f}, EXP_LOOK_AHEAD {1.0f};
    std::atomic<bool> LIMITER {false}, EQBYPASS {false}, MIDEQBYPASS {false};

    //==============================================================================
    // Derived values, recomputed by the control handler from the settings above.
    std::atomic<float> highBandGain {0.5f}, subBandGain {0.5f};
    std::atomic<float> balanceGainLeft {0.5f}, balanceGainRight {0.5f};
    int highAdvance = 0, lowAdvance = 0;
    int quarterPeriod = 0;
    std::atomic<float> lookAheadSamples {0.0f};
    std::atomic<float> gateAttackSamples {1.0f}, gateHoldSamples {1.0f}, gateReleaseSamples {1.0f};
    std::atomic<float> expAttackSamples {1.0f}, expHoldSamples {1.0f}, expReleaseSamples {1.0f};
    std::atomic<float> compAttackSamples {0.0f}, compReleaseSamples {0.0f};
    std::atomic<int> limAttackSamples {0}, limReleaseSamples {0};

    /** Writers set it to 2; the next block start designs the filters and subtracts 2. */
    int firDesignRequest = 2;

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
    std::atomic<bool> FILL {true};

    //==============================================================================
    // Shell members.
    int style = 4;
    juce::String channelName {JucePlugin_ManufacturerWebsite};
    std::atomic<bool> isVst3 {false};
    std::atomic<int> blockSize {2048};
    std::atomic<int> activeChannelCount {2};
    double sampleRate = 0.0;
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
