#pragma once

#include "Spectra.h"
#include "ZeroPages.h"

#include <memory>
#include <vector>

namespace vostrel
{
/** Convolution of one FIR stage for every channel, without latency beyond the filter's own.

    The stage's taps h[0 ... H] form the causal filter g[n] = h[|n - H|], n = 0 ... 2H, whose output
    at time t is the folded sum the stage computes around its centre t - H. Short filters are
    applied directly, a block of outputs at a time. Longer ones are cut into partitions of P samples
    (uniformly partitioned overlap-save) on a grid of P samples: a whole grid partition inside a
    run has its own input in the ring before its output is needed, so the entire filter goes
    through the FFT; a run that covers only part of a partition (small or odd host blocks) applies
    the first P taps directly and adds the rest from the spectrum kept for that partition. So any
    block size works, a block of one sample included, and no latency is added.

    The input is always read from the stage's input ring, so the result is the per-sample
    convolution of the ring's contents up to single-precision rounding. After anything that
    rewrote the rings or their length outside the grid (a design, a resize, a block run per
    sample, a new grid origin), rebuild() recomputes a channel's spectra from the ring.

    allocate() allocates and plans (message thread); everything else is real-time safe. */
class PartitionedFir
{
public:
    PartitionedFir();
    ~PartitionedFir();
    PartitionedFir (const PartitionedFir&) = delete;
    PartitionedFir& operator= (const PartitionedFir&) = delete;

    static constexpr int shortestPartition = 32, longestPartition = 1024;

    /** Filters up to this many taps are applied directly. */
    static constexpr int longestDirect = 112;

    /** Filters that can share one input: each input spectrum serves all of them. */
    static constexpr int maxFilters = spectra::maxFilters;

    /** Room for `channels` channels, half-lengths up to longestH and `filters` filters on the same
        input, with partitions up to the host's block (longer blocks are run in parts). */
    void allocate (int channels, int longestH, int filters = 1, int hostBlock = longestPartition);

    /** Takes the taps h[0 ... H] of a new design (H = 0: the stage is off) and computes the
        partition spectra, with partitions no longer than hostBlock where it can. Returns false,
        leaving the stage off, when H exceeds the allocated room (which holds filters partitioned
        for the host's block given to allocate(), not a shorter one). Every channel then needs rebuild(). */
    bool setFilter (const float* h, int H, int hostBlock) noexcept { return setFilters (&h, 1, H, hostBlock); }

    /** The same for `count` filters of one half-length, applied to the same input; process() then
        writes one output per filter. */
    bool setFilters (const float* const* h, int count, int H, int hostBlock) noexcept;

    /** The same for filters of any shape: taps g[f][0 ... L - 1], g[f][n] applying to the sample n
        before the output's own. */
    bool setTaps (const float* const* g, int count, int L, int hostBlock) noexcept;

    /** The grid's partition length (1 for a filter applied directly or off). */
    int partitionLength() const noexcept;

    bool active() const noexcept { return length > 0; }
    int halfLength() const noexcept { return (length - 1) / 2; }

    /** Farthest back (in samples behind the newest) that process() reads its input ring. */
    int reach() const noexcept;

    /** Recomputes channel c's spectra and current tail from the ring, whose newest sample (time
        `newestTime`) is at `newestWrite`. */
    void rebuild (int c, const float* ring, int ringSize, int newestWrite, long long newestTime) noexcept;

    /** conv[i] = sum over n of g[n] x(t - n) for the times t = firstTime + i, i < count, whose samples
        the ring holds at firstWrite + i (wrapping at ringSize); older samples come from the ring. */
    void process (int c, const float* ring, int ringSize, int firstWrite, long long firstTime, int count,
                  float* conv) noexcept
    {
        process (c, ring, ringSize, firstWrite, firstTime, count, &conv);
    }

    /** The same with one output per filter. */
    void process (int c, const float* ring, int ringSize, int firstWrite, long long firstTime, int count,
                  float* const* conv) noexcept;

private:
    struct Channel;

    /** The spectrum of the 2P ring samples up to newestWrite into row, as the transform writes it. */
    void spectrumOf (const float* ring, int ringSize, long long newestWrite, float* row) noexcept;
    float* rowOf (Channel& ch, int row) const noexcept;
    void inverse (const float* re, const float* im, float* out) noexcept;
    void inverseOfFreq (float* out) noexcept; // of the spectrum in the scratch transform buffer
    void pushSpectrum (Channel& ch, const float* ring, int ringSize, long long newestWrite) noexcept;
    void nextTail (Channel& ch) noexcept;
    bool takeTaps (int count, int L, int hostBlock) noexcept;

    const spectra::FftPlans* plans = nullptr;
    int capacityTaps = 0, capacityBins = 0, channelCount = 0, capacityFilters = 1;
    int partitionRoom = longestPartition; // longest partition the host's block allows
    int stride = 0;                       // floats per spectrum row: P + 1 bins, padded to whole vectors

    static constexpr int rowStride (int P) noexcept { return (P + 1 + 7) / 8 * 8; }

    // Current filters.
    int length = 0;        // 2H + 1, or 0 when off
    int filters = 1;       // on the same input
    bool direct = true;    // applied directly, no transforms
    int partition = 0;     // P
    int log2Partition = 0;
    int partitions = 0;    // K, the head included
    int headLength = 0;    // min(P, length)
    ZeroPages<float> taps[maxFilters];                   // g[0 ... length - 1]
    ZeroPages<float> spectraRe[maxFilters], spectraIm[maxFilters]; // K x (P + 1) bins, scaled for the inverse

    std::vector<std::unique_ptr<Channel>> channels;
    std::vector<const float*> rowRe; // the input spectra a tail sum reads, newest first

    // Scratch for one transform and one head segment.
    struct Scratch;
    std::unique_ptr<Scratch> scratch;
};
} // namespace vostrel
