#pragma once

#include "RingBank.h"
#include "StripSettings.h"
#include "dsp/FirDesign.h"
#include "dsp/FirStage.h"
#include "dsp/PartitionedFir.h"

namespace vostrel
{
/** The linear-phase stages in chain order (low-pass, HIGH, HIGHMID, LOWMID and LOW bands, crossover
    split): their design, their taps, and the block path's partitioned convolution of each. Each
    stage reads its input ring and writes its output ring (stageInput, stageOutput); the sample
    written at w is the filtered sample H behind it blended with that centre sample by the stage's Q
    (and, for a band, scaled by its gain and added to it). */
class LinearStages
{
public:
    /** Designs every stage for the settings; returns the design's delays and ring length. */
    FirDesignResult design (const FirDesignSettings& s);

    /** The stage's half-length as designed (0 = stage skipped) and its taps 0 ... H. */
    int half (int k) const noexcept;
    const float* taps (int k) const noexcept;

    /** The Q and gain (linear gain minus 1; 0 for the low-pass and the split) stage k takes. */
    static float stageQ (const StripSettings& s, int k) noexcept;
    static float stageGain (const StripSettings& s, int k) noexcept;

    /** Room for each stage's longest filter in the block path's convolutions. Allocates. */
    void allocate (int channels, const int* longestH, int blockSize);

    /** The convolutions take the current taps; stages that are off or too short for them run in the
        folded form. */
    void setPartitioned (int size, int blockSize) noexcept;

    /** Every stage for channel c at write position w: the per-sample reference. */
    void processSample (RingBank& rings, int c, int w, const StripSettings& cfg) noexcept;

    /** Every stage for channel c over the run of writes first ... first + length - 1, stage by
        stage; scratch holds longestRun samples. */
    void run (RingBank& rings, int c, int first, int length, const StripSettings& cfg, long long gridTime,
              float* scratch) noexcept;

    /** Whether stage k runs as a partitioned convolution, and that convolution. */
    bool partitioned[firStageCount] = {};
    PartitionedFir convolvers[firStageCount];

    // Half-lengths of the stages after the design (0 = stage skipped).
    int lowpassH = 0, highH = 0, highMidH = 0, lowMidH = 0, lowH = 0, crossoverH = 0;
    // Orders (length - 1) and taps of the filters, one row shared by all channels.
    int lowpassN = 0, highN = 0, highMidN = 0, lowMidN = 0, lowN = 0, crossoverN = 0;
    FirFilterBank firCoefficients;
    int baseDelay = 0;        // the longest half-length: the read-out's delay behind the write position
    unsigned designCount = 0; // designs so far: a new one changes the chain's shape

private:
    MixRoot roots[firStageCount];
};
} // namespace vostrel
