#pragma once

#include "LinearStages.h"
#include "MergedChain.h"
#include "Meters.h"
#include "RingBank.h"
#include "StripSettings.h"
#include "dsp/ChannelRing.h"
#include "dsp/Dynamics.h"
#include "dsp/FirCascade.h"
#include "dsp/FirDesign.h"
#include "dsp/FirStage.h"
#include "dsp/GateExpander.h"
#include "dsp/HumEraser.h"
#include "dsp/PairedFir.h"
#include "dsp/PartitionedFir.h"

#include <atomic>
#include <cstdint>
#include <vector>

struct RoutingContext;

namespace vostrel
{
/** Where the strip takes its settings from: the processor hands out a fresh copy of its processing
    values on each call. The block path asks once per run, the per-sample reference once per sample. */
struct SettingsSource
{
    virtual ~SettingsSource() = default;
    virtual void read (StripSettings& settings) const noexcept = 0;
};

/** The signal chain of one channel strip, without the host: rings that the stages share, the stages'
    state, the FIR design, the merged forms of the linear stages and the meters' state.

    The block path runs the stages over runs of samples, each stage over the whole run before the
    next starts; the per-sample reference runs every sample through the whole chain before the next.
    Both call the same stage functions where a formula is shared. Nothing here allocates after
    prepare(), locks or logs. */
class Strip
{
public:
    static constexpr int maxChannels = ChannelRing::numChannels;

    Strip();

    /** Sizes the rings for the rate and the layout's channel counts, and the block path's scratch for
        the host's block. Allocates: message thread, audio stopped. */
    void prepare (double rate, int blockSize, int bufferChannels, int outputChannels, const SettingsSource& settings);

    /** The lowest corners and longest look-ahead the settings can reach: they bound the rings. */
    DesignBounds bounds;

    /** Designs the FIR filters for the integer sample rate and the design inputs of `s`. */
    void design (const StripSettings& s, int sr, int windows);

    /** What the meters read after a block. */
    using Meters = MeterReading;

    /** Runs one block through the chain. channels[c] for c < max (signals, outputs) is the buffer's
        channel c; sidechain is the side-chain's first channel or nullptr. */
    Meters process (float* const* channels, int numSamples, const float* sidechain, const StripChannels& layout,
                    double sampleRate, const SettingsSource& settings);

    /** Bypass and mute: the input passes with the master gain (or is cleared), metered as output. */
    Meters bypassOrMute (float* const* channels, int numChannels, int numSamples, int outputs, bool muted,
                         float master, bool outputLfe, double sampleRate) noexcept;

    /** The meters' state: the smoothed VU level and the peak reading last published. */
    const OutputMeters& meterState() const noexcept { return meter; }

    /** The VU level starts from rest again. */
    void restartVu() noexcept { meter.vu = 0.0f; }

    /** Clears the signal history: rings, envelopes, gate and dynamics counters, meters, the merged
        filters' state. Keeps the design, the settings and the hum eraser's learned period and
        template. Does not allocate. */
    void reset() noexcept;

    /** quarterPeriod from CROSSOVER and the rate: the nearest odd sample count to a quarter period. */
    static int computeQuarterPeriod (double sampleRate, float crossover);

    /** Ring length that holds any design at this rate from settings inside their ranges, so that
        sizing the rings to it never shortens a filter. */
    static int ringLengthFor (double sampleRate, const DesignBounds& bounds);

    /** Channel slots the rings hold: the processing serves at most this many channels. */
    int ringChannels() const noexcept { return rings.channels(); }

    /** True while the block path applies the linear stages as one filter (the rings between them
        are then not kept up to date). */
    bool linearStagesMerged() const noexcept { return chain.merged(); }

    /** True while the merged filter also carries the read-out and the recombination of each output
        channel's parts, two channels at a time. */
    bool linearStagesRouted() const noexcept { return chain.routed(); }

    /** Runs every sample through the whole chain before the next one starts, reading the settings
        per sample: the reference the block path is tested against. */
    bool perSampleReference = false;

    //==============================================================================
    RingBank rings;

    // The linear stages: design, taps and the block path's convolutions.
    LinearStages linear;

    // The current sample of each channel through read-out, routing and dynamics.
    float hiNow[maxChannels] = {};
    float loNow[maxChannels] = {};

    // Compressor and limiter state per output channel; the editor rescales the counters.
    float compLast[maxChannels] = {}, limLast[maxChannels] = {};
    ChannelCounters compAtk, compRel, limAtk, limRel;
    Dynamics dynamics;

    // Hum eraser: set once a period is learned; the editor clears it to learn afresh.
    std::atomic<bool> humLocked {false};
    int humReadDelay = 0;

    HumEraser humEraser;
    GateExpander gateExpander;

    /** Samples the chain delays the signal by with these settings and channels, as designed now. */
    int signalDelay (const StripSettings& s, const StripChannels& layout) const noexcept;

    /** Takes settings and channels as a block would, without processing: for driving one stage alone. */
    void takeSettings (const StripSettings& s, const StripChannels& layout) noexcept
    {
        cfg = s;
        lay = layout;
    }

    /** Channel c's current sample (hiNow[c]) through the compressor or limiter, when it is on. */
    void runDynamics (int c) noexcept;

    /** The side-chain ring position whose sample lines up in time with channel c's output at write
        position w: the chain's whole delay behind it (the low band's for the LFE channel of an LFE
        output), wrapped into [0, ringSize). */
    int sidechainPosition (int c, int w) const noexcept;

private:
    void sizeRings (double rate, int bufferChannels);
    RoutingContext routingContext (int size, int signals, int outputs) noexcept;
    void processSamples (float* const* channels, int numSamples, const float* sidechain, int signals, int outputs,
                         const SettingsSource& source, Meters& meters);
    void processBlockMajor (float* const* channels, int numSamples, const float* sidechain, int signals,
                            int outputs, const SettingsSource& source, Meters& meters);
    void processRun (float* const* channels, const float* sidechain, int start, int length, int signals,
                     int outputs, float vuCoefficient, MeterReading& reading) noexcept;
    /** One run of the block path: where it lies in the block and in the rings, and what every stage
        of it shares. */
    struct Run
    {
        float* const* channels;
        const float* sidechain;
        int start, length; // in the block
        int first, size;   // the run's first write position, the ring length
        int signals, outputs;
        float vuCoefficient;
        MeterReading& reading;
        float gains[maxChannels] = {};
        bool dynamicsOn = false;
        bool highAhead = false, lowAhead = false; // the read-out reads these from aheadKeep
        float lowAheadLast[maxChannels] = {};     // the low part at the last low read, before the run
    };
    void matchSpectra (Run& r) noexcept;        // spectra rebuilt from the rings, the partition grid
    void inputStages (Run& r) noexcept;         // input, eraser, gate, and the linear stages
    void metersFromOutput (Run& r) noexcept;
    void readOutPerChannel (Run& r) noexcept;   // each output its own recombination, over the run
    void readOutMultichannel (Run& r) noexcept; // the multichannel sub distribution, over stretches
    void readOutPerSample (Run& r) noexcept;    // every other routing, one sample at a time
    int longestSafeRun (int signals, int outputs) const noexcept;
    /** Where the read-out takes the split's high and low parts, relative to the write position:
        baseDelay behind it, moved by the PHASE advances (positive: ahead of it). */
    int highReadOffset() const noexcept { return cfg.highAdvance - linear.baseDelay; }
    int lowReadOffset() const noexcept { return -linear.baseDelay - cfg.lowAdvance; }
    /** Before the stages overwrite them: the positions the per-channel read-out reads ahead of
        the write position (an advance beyond baseDelay), which hold what the stages wrote a ring
        length ago, copied in read order to aheadKeep. */
    void keepAheadReads (Run& r) noexcept;
    GateExpander::Settings gateSettings() const noexcept;
    /** Balance and master for output channel c (the centre and LFE of an LFE output take no balance). */
    float outputGain (int c) const noexcept
    {
        const float master = cfg.MASTER;
        return (lay.outputLfe && (c == 2 || c == 3)) ? master
                                                     : master * (c % 2 == 0 ? cfg.balanceGainLeft : cfg.balanceGainRight);
    }
    void runDynamics (int c, float* x, int n, int firstWrite) noexcept;
    DynamicsSettings dynamicsSettings() const noexcept;

    // The settings this run or sample reads.
    StripSettings cfg;

    // Block path: the time grid the convolutions' partitions keep, and which channels' spectra no
    // longer match the rings.
    long long firTime = 0, firGridOrigin = 0;
    bool firSpectraStale[maxChannels] = {};
    ZeroPages<float> firScratch;
    static constexpr int longestRun = 4096;
    int blockSize = 2048;
    int outputChannels = 2;

    void setPartitionedFilters() noexcept;
    void markFirSpectraStale() noexcept;

    void runRoutedPair (int c, int signals, int firstWrite, int length, float* const* outputs, const float* gains,
                        bool dynamicsOn) noexcept;
    static constexpr int multichannelChunk = 256;
    ZeroPages<float> multichannelScratch;   // envelopes per channel, their sum, share and sub
    ZeroPages<float> aheadKeep;             // high and low reads x channel slots x longestRun
    float* aheadLine (int read, int c) noexcept
    {
        return aheadKeep.data() + ((size_t) read * maxChannels + (size_t) c) * (size_t) longestRun;
    }

    OutputMeters meter;
    double rate = 48000.0; // the rate of the block being processed
    StripChannels lay;     // the channels of the block being processed

    // The merged and routed forms of the linear stages (declared last: it works on the above).
    MergedChain chain {rings, linear, cfg, lay, firSpectraStale, loNow};
};
} // namespace vostrel
