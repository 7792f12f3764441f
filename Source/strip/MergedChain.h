#pragma once

#include "LinearStages.h"
#include "RingBank.h"
#include "StripSettings.h"
#include "dsp/FirCascade.h"
#include "dsp/PairedFir.h"
#include "dsp/PartitionedFir.h"

#include <cstdint>
#include <vector>

namespace vostrel
{
/** True where every output channel is its own recombination of its high and low part: as many
    outputs as signal channels, no fill into more outputs and no LFE distribution. */
bool routesPerChannel (const StripSettings& s, const StripChannels& lay, int signals, int outputs) noexcept;

/** The block path's shortcuts through the linear stages, as one state machine.

    Stages  the six linear stages run one after the other, each writing its ring.
    Merged  the stages act as one filter from gateRing to the split's two rings (high and low part);
            the rings between the stages are not written meanwhile.
    Routed  the merged filter goes on through the read-out and the recombination of each output
            channel's parts, two channels at a time as one complex signal, straight to the signal
            the dynamics and the output gain take; the split's rings are not written either. A
            stereo pair without the split, whose sub is the mean of both channels, is recombined
            before the filter instead (PairedFir::InputMix).

    Transitions, all in this class:
    - Stages -> Merged (beforeRuns): every stage has run long enough on the current settings
      (settleLength) for its ring to hold what the merged filter would have produced, and the merge
      is possible and not too costly; otherwise it is refused until the settings change.
    - Merged -> Routed (beforeRuns): the routing is per channel, the read-out's delays are known
      ahead and the merged filter has written every position the read-out reads.
    - Routed -> Merged (beforeRuns): the routing or its shape changed; the split's rings are rebuilt
      where the read-out reads next.
    - Merged or Routed -> Stages (beforeBlock, unmergeAll): the settings changed, a block runs per
      sample, or the rings are resized; the rings between the stages are rebuilt from gateRing
      where the stages read next (or everywhere).
    - A learning of the hum eraser skips the rest of its block: positions the merged filter stood in
      for are rebuilt from the gate samples of that time (restoreSkippedPositions), which the shadow
      keeps as they are overwritten. */
class MergedChain
{
public:
    enum class Mode
    {
        stages,
        merged,
        routed
    };

    /** The chain works on the strip's rings, stages, settings and channels; stale marks the channels
        whose block-path spectra no longer match the rings; loNow is the read-out's current low
        sample per channel, which leaving Routed sets. */
    MergedChain (RingBank& rings, const LinearStages& linear, const StripSettings& cfg, const StripChannels& lay,
                 bool* stale, float* loNow) noexcept;

    Mode mode() const noexcept { return state; }
    bool merged() const noexcept { return state != Mode::stages; }
    bool routed() const noexcept { return state == Mode::routed; }

    /** Room for the longest chain the stages can make (longestH per stage) over rings of `length`.
        Allocates: message thread. Leaves Merged and Routed first. */
    void allocate (int channels, const int* longestH, int length, int blockSize, int outputChannels, int longestRun);

    /** Leaves Merged or Routed, rebuilding every position of the rings between the stages. */
    void unmergeAll() noexcept;

    /** At a block's start: follows a change of the stages' settings, and leaves Merged and Routed
        for a block that runs per sample. */
    void beforeBlock (bool perSample) noexcept;

    /** After a block that ran per sample; `learned` when the hum eraser learned in it. */
    void afterPerSampleBlock (bool learned, int numSamples) noexcept;

    /** Before the runs of a block on the block path: merges and routes where it can. */
    void beforeRuns (int signals, int outputs) noexcept;

    /** After a run of `length` writes over `signals` channels. */
    void afterRun (int length, int signals) noexcept;

    /** Back to Stages with nothing written, as a new strip starts. */
    void reset() noexcept;

    /** The partition length the runs should cover whole (1 while Routed: the pairs look ahead), or 0
        while Stages. */
    int partitionLength() const noexcept;

    /** Samples behind the write position the merged or routed filter reads at most (0 while Stages). */
    long long reach() const noexcept;

    /** The merged or routed filter's spectra rebuilt for the channels marked stale; newest is the
        last written position. */
    void rebuildStale (int signals, int newest, long long gridTime) noexcept;

    /** Keeps gate samples of channel c about to be overwritten by writes first ... first + length - 1
        (or the one at w), for rebuilding skipped positions later. */
    void keepOverwrittenGate (int c, int first, int length) noexcept;
    void keepOverwrittenSample (int c, int w) noexcept;

    /** After a learning skipped positions w ... w + skipped: rebuilds the stages' rings there where the
        merged filter stood in for them a ring length ago. */
    void restoreSkippedPositions (int w, int skipped) noexcept;

    /** Merged: channel c's split rings over the run, from gateRing. scratch holds longestRun samples. */
    void runMerged (int c, int first, int length, long long gridTime, float* scratch) noexcept;

    /** Routed: channels c and c + 1 (count of them) over the run into out.a and out.b, at their gains. */
    void runPair (int c, int count, int first, int length, long long gridTime, PairedFir::Outputs& out) noexcept;

    /** Scratch the size of a run, free while the chain is not running. */
    float* scratch() noexcept { return mergedScratch.data(); }

private:
    struct ChainShape
    {
        int H[firStageCount] = {};
        float q[firStageCount] = {};
        float gain[firStageCount] = {};
        int size = 0;
        unsigned design = 0;
        bool operator== (const ChainShape& o) const noexcept;
    };
    struct RouteShape
    {
        float high = 0.0f, sub = 0.0f;
        int highDelay = 0, lowDelay = 0; // samples behind the write position
        bool mean = false;               // the sub is the mean of a stereo pair's high parts
        bool operator== (const RouteShape& o) const noexcept
        {
            return high == o.high && sub == o.sub && highDelay == o.highDelay && lowDelay == o.lowDelay
                   && mean == o.mean;
        }
    };

    ChainShape currentChainShape() const noexcept;
    void stageShapes (const ChainShape& shape, const float* const* taps, FirStageShape* out) const noexcept;
    long long settleLength() const noexcept;
    bool mergeChain() noexcept;
    void unmergeChain (bool everyPosition) noexcept;
    bool setSplitFilters() noexcept;
    void updateRouteMerge (int signals, int outputs) noexcept;
    bool routeMerge (const RouteShape& shape) noexcept;
    void unrouteMerge (bool everyPosition) noexcept;
    void markFirSpectraStale() noexcept;

    RingBank& rings;
    const LinearStages& linear;
    const StripSettings& cfg;
    const StripChannels& lay;
    bool* const stale;
    float* const loNow;

    Mode state = Mode::stages;
    int blockSize = 2048;

    ChainShape chainShape;
    long long chainSettled = 0;       // samples the stages have run on chainShape
    ChainShape mergedShape;           // the settings the merged filter stands for
    long long mergedWrites = 0;       // samples written through the merged filter
    int mergedPartitioned = 0;        // merged filters in use: 1 (high part only) or 2
    bool mergeRefused = false;        // chainShape is too long or too costly to merge
    int mergedChannels = 0;           // channels the merged filter has written
    static constexpr int longestMergedH = 8192;
    static constexpr int longestRouteShift = 2048; // phase offsets between the routed parts
    static constexpr double longestMergeCost = 8.0e6; // multiply-adds of one merge
    FirCascade firCascade;
    PartitionedFir mergedConvolver; // high part, and the low part where the split runs
    ZeroPages<float> mergedHalves[2];
    ZeroPages<float> mergedStageTaps[firStageCount]; // the stages' taps while merged
    ZeroPages<float> mergedScratch;
    ZeroPages<std::uint64_t> restoreMarks;   // per stage ring, a bit per distance behind the write position

    long long mergedFrom = 1, mergedUntil = 0;  // writes made through the merged filter
    int shadowLength = 1;                       // the longest merged filter's span, 2H + 2
    ZeroPages<float> gateShadow;                // channel slots x shadowLength
    ZeroPages<float> skippedScratch[3];

    PairedFir routedPairs;
    RouteShape mergedRoute;
    int routeDelay = 0;          // the routed filter reads gateRing this far behind
    int mergedTotalH = 0;        // half-length of the split's two merged filters
    int mergedAppliedH = 0;      // the half-length applied: their outermost taps are negligible
    int mergedDelay = 0;         // so the applied filter reads gateRing this far behind
    long long routeWrites = 0, routeFrom = 1, routeUntil = 0;
    ZeroPages<float> routeTaps;
};
} // namespace vostrel
