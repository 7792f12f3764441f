#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>

#include "Parameters.h"
#include "dsp/ChannelRing.h"
#include "dsp/Dynamics.h"
#include "dsp/GateExpander.h"
#include "dsp/HumEraser.h"
#include "dsp/FirCascade.h"
#include "dsp/FirDesign.h"
#include "dsp/FirStage.h"
#include "dsp/PairedFir.h"
#include "dsp/PartitionedFir.h"

struct RoutingContext;

/** The channel strip. The signal chain never reads the parameter objects: each control has a
    processing value below, written by the editor's control handler and by the state loader, and read
    by the audio thread at the point of use. */
class VostrelAudioProcessor : public juce::AudioProcessor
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

    static constexpr int maxChannels = ChannelRing::numChannels;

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
    // Pipeline state: rings sharing one write position and length.
    ChannelRing inputRing, dehumRing, sidechainRing, gateRing, lowpassRing;
    ChannelRing highEqRing, highMidEqRing, lowMidEqRing, lowEqRing;
    ChannelRing crossHighRing, crossLowRing;
    int writeIndex = 0;
    int ringSize = 1;
    int ringLast = 0;
    int baseDelay = 0;

    // Half-lengths of the FIR stages after the design (0 = stage skipped).
    int lowpassH = 0, highH = 0, highMidH = 0, lowMidH = 0, lowH = 0, crossoverH = 0;
    // Orders (length - 1) and taps of the FIR filters, one row shared by all channels.
    int lowpassN = 0, highN = 0, highMidN = 0, lowMidN = 0, lowN = 0, crossoverN = 0;
    vostrel::FirFilterBank firCoefficients;

    float hiNow[maxChannels] = {};
    float loNow[maxChannels] = {};
    float prevOutput[maxChannels] = {};

    // Compressor and limiter state per output channel; the editor rescales the counters.
    float compLast[maxChannels] = {}, limLast[maxChannels] = {};
    ChannelCounters compAtk, compRel, limAtk, limRel;
    Dynamics dynamics;

    // Hum eraser state shared with the editor and the ring sizing.
    std::atomic<bool> humLocked {false};
    int humReadDelay = 0;

    // First two stages: per-channel template and phase, gate and expander counters.
    HumEraser humEraser;
    GateExpander gateExpander;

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

    /** Designs the FIR filters for the integer sample rate and sizes the rings. */
    void setFIRCoeffs (int sr, int windows);

    /** quarterPeriod from CROSSOVER and sampleRate: the nearest odd sample count to a quarter period. */
    static int computeQuarterPeriod (double sampleRate, float crossover);

    /** Ring length that holds any design at this rate from settings inside their ranges, so that
        sizing the rings to it never shortens a filter. */
    static int ringLengthFor (double sampleRate);

    /** Channel slots the rings hold: the processing serves at most this many channels. */
    int ringChannels() const noexcept { return inputRing.channels(); }

    /** Samples the chain currently delays the signal by (eraser read, look-ahead, FIR stages, read-out). */
    int signalDelaySamples() const noexcept;

    /** Runs every sample through the whole chain before the next one starts, reading the settings
        per sample: the straightforward form of the chain, kept for tests to compare the block path
        with. The block path runs stage by stage over runs of samples and takes settings per block. */
    bool perSampleReference = false;

    /** True while the block path applies the linear stages as one filter (the rings between them
        are then not kept up to date). */
    bool linearStagesMerged() const noexcept { return firMerged; }

    /** True while the merged filter also carries the read-out and the recombination of each output
        channel's parts, two channels at a time. */
    bool linearStagesRouted() const noexcept { return routeMerged; }

private:
    void updateChannelCounts (const juce::AudioBuffer<float>& buffer);
    void sizeRings (double rate);
    /** LFE at the fourth channel of the main input and output; runs whenever the layout changes,
        so the audio thread only reads the two flags. */
    void updateLfeFlags() noexcept;
    /** The routing settings both paths take from the processing values. */
    RoutingContext routingContext (int size, int signals, int outputs) noexcept;
    void processSamples (juce::AudioBuffer<float>& buffer, const float* sidechain);
    void processBlockMajor (juce::AudioBuffer<float>& buffer, const float* sidechain);
    void processRun (float* const* channels, const float* sidechain, int start, int length, int signals,
                     int outputs, float vuCoefficient, float& lastPeak, bool& overload) noexcept;
    void runFirStages (int c, int firstWrite, int length) noexcept;
    int longestSafeRun() const noexcept;
    GateExpander::Settings gateSettings() const noexcept;
    void bypassOrMute (juce::AudioBuffer<float>& buffer);
    void updateVu (float sum, int outputs) noexcept;
    void processFirStages (int c, int w) noexcept;

    vostrel::MixRoot lowpassRoot, highRoot, highMidRoot, lowMidRoot, lowRoot, crossoverRoot;

    // Block path: the FIR stages' convolutions, in chain order (low-pass, HIGH, HIGHMID, LOWMID, LOW,
    // crossover), their time grid, and which channels' spectra no longer match the rings.
    enum FirStageIndex
    {
        lowpassStage,
        highStage,
        highMidStage,
        lowMidStage,
        lowStage,
        crossoverStage,
        firStageCount
    };
    vostrel::PartitionedFir firConvolvers[firStageCount];
    bool firPartitioned[firStageCount] = {};
    long long firTime = 0, firGridOrigin = 0;
    bool firSpectraStale[maxChannels] = {};
    std::vector<float> firScratch;
    static constexpr int longestRun = 4096;

    void setPartitionedFilters() noexcept;
    void markFirSpectraStale() noexcept;

    // Between changes the linear stages act as one filter from gateRing to the split's two rings
    // (high and low part), which the block path then applies alone: the rings between the stages
    // are not written meanwhile, and are rebuilt from gateRing before anything reads them again.
    // The merged filter takes over once every stage has run long enough on the current settings
    // for its rings to hold what the merged filter would have produced.
    struct ChainShape
    {
        int H[firStageCount] = {};
        float q[firStageCount] = {};
        float gain[firStageCount] = {};
        int size = 0;
        unsigned design = 0;
        bool operator== (const ChainShape& o) const noexcept;
    };
    ChainShape currentChainShape() const noexcept;
    void stageShapes (const ChainShape& shape, const float* const* taps, vostrel::FirStageShape* out) const noexcept;
    long long settleLength() const noexcept;
    bool mergeChain() noexcept;
    void unmergeChain (bool everyPosition) noexcept;
    void runMergedChain (int c, int firstWrite, int length) noexcept;

    unsigned firDesignCount = 0;
    ChainShape chainShape;
    long long chainSettled = 0;       // samples the stages have run on chainShape
    bool firMerged = false;
    ChainShape mergedShape;           // the settings the merged filter stands for
    long long mergedWrites = 0;       // samples written through the merged filter
    int mergedPartitioned = 0;        // merged filters in use: 1 (high part only) or 2
    bool mergeRefused = false;        // chainShape is too long or too costly to merge
    int mergedChannels = 0;           // channels the merged filter has written
    static constexpr int longestMergedH = 8192;
    static constexpr int longestRouteShift = 2048; // phase offsets between the routed parts
    static constexpr double longestMergeCost = 8.0e6; // multiply-adds of one merge
    vostrel::FirCascade firCascade;
    vostrel::PartitionedFir mergedConvolver; // high part, and the low part where the split runs
    std::vector<float> mergedHalves[2];
    std::vector<float> mergedStageTaps[firStageCount]; // the stages' taps while merged
    std::vector<float> mergedScratch;
    std::vector<std::uint64_t> restoreMarks; // per stage ring, a bit per distance behind the write position

    // A learning skips the rest of its block, so the rings keep what they held a ring length earlier
    // at those positions; if the merged filter ran then, the stages' rings there are rebuilt from
    // the gate samples of that time, which gateShadow keeps as they are overwritten.
    long long writeCount = 0;                   // ring writes so far, the skipped ones included
    long long mergedFrom = 1, mergedUntil = 0;  // writes made through the merged filter
    int shadowLength = 1;                       // the longest merged filter's span, 2H + 2
    std::vector<float> gateShadow;              // channel slots x shadowLength
    std::vector<float> skippedScratch[3];
    void keepOverwrittenGate (int c, int firstWrite, int length) noexcept;

    // Where every output channel is its own recombination of its high and low part, the merged
    // filter goes on through the read-out and the recombination, straight to the signal the
    // dynamics and the output gain take; the split's rings are then not written either.
    struct RouteShape
    {
        float high = 0.0f, sub = 0.0f;
        int highDelay = 0, lowDelay = 0; // samples behind the write position
        bool operator== (const RouteShape& o) const noexcept
        {
            return high == o.high && sub == o.sub && highDelay == o.highDelay && lowDelay == o.lowDelay;
        }
    };
    bool routesPerChannel (const RoutingContext& route, int signals, int outputs) const noexcept;
    void updateRouteMerge (int signals, int outputs) noexcept;
    bool routeMerge (const RouteShape& shape) noexcept;
    void unrouteMerge (bool everyPosition) noexcept;
    void runRoutedPair (int c, int signals, int firstWrite, int length, float* const* outputs, const float* gains,
                        bool dynamicsOn) noexcept;
    bool routeMerged = false;
    // Channel pairs as one complex signal through the routed filter, whose input is known ahead.
    vostrel::PairedFir routedPairs;
    RouteShape mergedRoute;
    int routeDelay = 0;          // the routed filter reads gateRing this far behind
    int mergedTotalH = 0;        // half-length of the split's two merged filters
    int mergedAppliedH = 0;      // the half-length applied: their outermost taps are negligible
    int mergedDelay = 0;         // so the applied filter reads gateRing this far behind
    bool setSplitFilters() noexcept;
    long long routeWrites = 0, routeFrom = 1, routeUntil = 0;
    std::vector<float> routeTaps;
    static constexpr int multichannelChunk = 256;
    std::vector<float> multichannelScratch; // envelopes per channel, their sum, share and sub
    void restoreSkippedPositions (int w, int skipped) noexcept;

    float vuSmoothed = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VostrelAudioProcessor)
};
