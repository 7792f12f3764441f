#pragma once

#include "Spectra.h"
#include "ZeroPages.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace vostrel
{
/** Two channels through one filter of real taps at once: the channels are the real and imaginary
    part of one complex signal, and since the taps are real the two parts stay apart through the
    convolution. One complex transform each way serves both channels, where two real ones would
    cost twice as much.

    Uniformly partitioned overlap-save on a grid of P samples, for a filter whose input the ring
    holds at least P - 1 samples ahead of each output (a filter read that far behind the newest
    sample): every partition is complete before its first output is due, so it is computed whole
    when that output is asked for, whatever the host's block, and handed out from there. No latency
    is added.

    The input is read from the channels' rings, so the result is the convolution of the rings'
    contents up to single-precision rounding. After anything that rewrote the rings or their
    length, rebuild() recomputes a pair's spectra from them.

    allocate() allocates (message thread); everything else is real-time safe. */
class PairedFir
{
public:
    PairedFir();
    ~PairedFir();
    PairedFir (const PairedFir&) = delete;
    PairedFir& operator= (const PairedFir&) = delete;

    static constexpr int shortestPartition = 1 << spectra::smallestLog2;
    static constexpr int longestPartition = 1 << spectra::largestLog2;

    /** Shorter filters cost less applied directly. */
    static constexpr int shortestFilter = 33;

    /** Room for `pairs` channel pairs and filters up to longestTaps taps. */
    void allocate (int pairs, int longestTaps);

    /** Takes the taps g[0 ... L - 1], g[n] applying to the sample n before the output's own, with
        `ahead` samples of input in the rings beyond each output's own. Partitions are as long as
        that allows, up to the longest power of two shorter than the filter. Returns false, leaving
        the filter off, when it is shorter than shortestFilter, longer than the room, or the input
        is not known ahead for even the shortest partition. Every pair then needs rebuild(). */
    bool setTaps (const float* g, int L, int ahead) noexcept;

    /** What each channel of a pair is before the filter: as read (off), or its own sample `ownShift`
        samples back times `own` plus the mean of both channels `meanShift` samples back times `mean`,
        x'(t) = own x(t - ownShift) + mean (0.5 (a + b)(t - meanShift)). Two channels that share their
        mean (a stereo pair's common sub) then go through one filter as one pair. Takes effect with
        the next setTaps(); every pair then needs rebuild(). */
    struct InputMix
    {
        bool on = false;
        float own = 1.0f, mean = 0.0f;
        int ownShift = 0, meanShift = 0; // at least 0
    };
    void setInputMix (const InputMix& m) noexcept;

    bool active() const noexcept { return length > 0; }
    int pairCount() const noexcept { return (int) pairs.size(); }
    int partitionLength() const noexcept { return active() ? partition : 1; }

    /** Farthest back (in samples behind an output's own input) that process() reads the rings. */
    int reach() const noexcept
    {
        return active() ? 2 * partition - 1 + (mix.on ? std::max (mix.ownShift, mix.meanShift) : 0) : 0;
    }

    /** Recomputes pair p's spectra from the rings a and b (b null: a silent second channel), whose
        input for the output at time `newestTime` sits at `newestWrite`. */
    void rebuild (int p, const float* a, const float* b, int ringSize, int newestWrite, long long newestTime) noexcept;

    /** outA[i] and outB[i] (outB may be null) = sum over n of g[n] x(t - n) for the times
        t = firstTime + i, i < count, whose input the rings hold at firstWrite + i (wrapping at
        ringSize), with `ahead` samples beyond. */
    void process (int p, const float* a, const float* b, int ringSize, int firstWrite, long long firstTime, int count,
                  float* outA, float* outB) noexcept;

    /** Where process() writes: each channel times its gain, so an output gain costs no pass of its
        own; lastA and lastB get the last output's values before the gains (count > 0). */
    struct Outputs
    {
        float* a = nullptr;
        float* b = nullptr; // null: the second channel is not written
        float gainA = 1.0f, gainB = 1.0f;
        float lastA = 0.0f, lastB = 0.0f;
    };
    void process (int p, const float* a, const float* b, int ringSize, int firstWrite, long long firstTime, int count,
                  Outputs& out) noexcept;

private:
    struct Pair;
    void wholePartition (Pair& pair, const float* a, const float* b, int ringSize, long long lastWrite) noexcept;
    void transformInput (const float* a, const float* b, int ringSize, long long lastWrite, float* row) noexcept;
    float* rowOf (Pair& pair, int row) const noexcept;
    void nextTail (Pair& pair) noexcept;

    const spectra::FftPlans* plans = nullptr;
    int capacityTaps = 0, capacityBins = 0;

    // Current filter.
    int length = 0;     // L, or 0 when off
    int partition = 0;  // P
    int bins = 0;       // 2P: a complex spectrum has no symmetry to drop
    int planIndex = 0;
    int partitions = 0; // K, the head included
    ZeroPages<float> spectrumRe, spectrumIm;   // K x 2P bins, scaled for the inverse

    InputMix mix;
    ZeroPages<float> mixed[2]; // one partition's mixed input, per channel

    std::vector<std::unique_ptr<Pair>> pairs;
    std::vector<const float*> rowRe; // the input spectra a tail sum reads, newest first
    spectra::ComplexBuffer time, freq;      // one transform's scratch
};
} // namespace vostrel
