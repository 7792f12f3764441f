#pragma once

#include "ChannelRing.h"
#include "ZeroPages.h"

#include <vector>

/** Removes mains hum by subtracting a learned copy of one hum period from each channel.

    Learning searches the recent input of each channel for the period that repeats best (every period
    from 4800 down to 24 samples in automatic mode, or exactly one period for 50 Hz or 60 Hz), keeps
    that many samples as a template and from then on subtracts it cyclically. With phase tracking on,
    the read position in the template is nudged by one sample every other sample towards the
    alignment that matches the recent input best, so the template follows a slowly drifting hum.

    Learning waits until the input ring holds an unbroken stretch of signal as long as what the
    search compares, so an eraser switched on during silence (a reopened project, a stopped
    transport) learns the hum once it plays, not the silence. Samples that are NaN, infinite or
    beyond any hum level never enter a template.

    The state is per channel slot; the processor keeps `humLocked` and `humReadDelay` itself. */
class HumEraser
{
public:
    static constexpr int numChannels = ChannelRing::numChannels;

    /** A template holds any period the search or a fixed frequency can produce (4800 samples, or
        sampleRate / 50 at any rate a host can offer); periods are clamped to it. */
    static constexpr int templateCapacity = ChannelRing::capacity;

    static constexpr int automaticSetting = 40;
    static constexpr int automaticLongest = 4800;
    static constexpr int automaticShortest = 24;

    /** Input below this magnitude counts as silence (under a 24-bit step, above the noise some
        hosts add against denormals). */
    static constexpr float quietLevel = 1.0e-7f;

    /** This many quiet samples in a row end a stretch of signal; a hum's zero crossings are far
        shorter at any level worth erasing. */
    static constexpr int silentGap = 64;

    /** Learned samples beyond this magnitude (+60 dBFS), NaN and Inf are taken as 0: no hum is that
        loud, and a template subtracts its samples again every period for as long as it is kept. */
    static constexpr float largestHumSample = 1000.0f;

    HumEraser();

    /** Candidate periods for an ERASER setting: 4800 down to 24 for the automatic setting, otherwise
        the single period trunc(sampleRate / eraser), clamped to 1 ... templateCapacity. A setting that
        is not a positive frequency is taken as automatic. */
    static void candidateRange (int eraser, double sampleRate, int& longest, int& shortest) noexcept;

    /** Learns every signal channel at sample index `sampleIndex` of a block of `blockLength` samples.
        Writes the channel's current input into inputRing at writeIndex first, then sets humPeriod,
        the template, humPhase and epaCompareLength. The caller then advances writeIndex by
        blockLength - sampleIndex; the input of those skipped positions is written here as well
        (the last sample twice). Allocates nothing. */
    void learn (ChannelRing& inputRing, const float* const* input, int numSignalChannels, int sampleIndex,
                int blockLength, int writeIndex, int ringSize, int eraser, double sampleRate) noexcept;

    /** Follows the stretch of signal that the input ring holds: call once per sample written to the
        ring, with that sample's input (index sampleIndex) of every signal channel. */
    void noteInput (const float* const* input, int numSignalChannels, int sampleIndex) noexcept;

    /** noteInput for the samples first ... first + count - 1, in order. */
    void noteInputs (const float* const* input, int numSignalChannels, int first, int count) noexcept;

    /** True when the input before the current sample carries signal over everything a learning
        with this setting compares (two of its longest periods, or the whole ring when that is
        shorter). Learning on silence, or on a shorter stretch, would lock onto a template that
        erases nothing. */
    bool readyToLearn (int eraser, double sampleRate, int ringSize) const noexcept;

    /** The ring's history is no longer continuous (blocks went by unwritten, or its length
        changed): learning waits for a new stretch of signal. */
    void forgetHistory() noexcept
    {
        signalRun = 0;
        quietRun = 0;
        forgetWindows();
    }

    /** Returns the erased sample of channel c: inputRing[c][humRead] minus the template at humPhase,
        then advances humPhase by one. With trackPhase (phase tracking on and an odd sample index) the
        phase first moves to the better matching neighbour. A channel that never learned passes. */
    float erase (const ChannelRing& inputRing, int c, int humRead, int ringSize, bool trackPhase) noexcept;

    /** erase() for n consecutive samples of channel c, the first at humRead (the reads wrap at
        ringSize) and at index sampleIndex of its block: out[k] is what erase() returns for the
        k-th, with trackPhase on at odd indices when epa is on.

        `time` is the first sample's place in the stream the ring is written with (a count that
        grows by one per written sample). The tracking keeps running sums of its comparisons from
        one call to the next while the times follow on; the ring must not change behind the read
        position in the meantime except by new writes (forgetHistory() otherwise). */
    void eraseRun (const ChannelRing& inputRing, int c, int humRead, int ringSize, bool epa, int sampleIndex,
                   long long time, float* out, int n) noexcept;

    /** Keeps templates for the first `channels` slots only (at least one); the others forget what
        they learned and pass their input. Allocates: message thread. */
    void setChannelCount (int channels);

    /** Learned period of channel c, the samples 0 ... humPeriod[c] - 1. */
    const float* humTemplate (int c) const noexcept { return templates.data() + (size_t) c * templateStride + 1; }

    int humPeriod[numChannels] = {};
    int humPhase[numChannels] = {};
    int epaCompareLength = 0;

    /** How eraseRun's tracking steps were decided: by the kept sums alone, or by summing the
        comparisons in order because the kept sums left the order of two of them open; and how
        many kept sums were started afresh over all their terms. */
    struct TrackingCounts
    {
        long long settled = 0, summed = 0, fresh = 0;
    };
    TrackingCounts trackingCounts;

    /** Unit of the tracking's running sums: 2^-26. */
    static constexpr float fixedScale = 67108864.0f;

    /** Sum of the terms |ring[k - m] - t[j - m]|, m = 0 ... count - 1 (the reads wrapping at
        ringSize and period; k and j inside them) in units of 1 / fixedScale, with a bound on how
        far it may lie from the exact sum, in units. The terms are the float differences the
        in-order sums add; they are summed in float lanes, whose rounding the bound covers. False
        when the sum is not finite or too large for the running sums. */
    static bool freshSum (const float* ring, const float* t, int k, int j, int count, int ringSize, int period,
                          long long& sum, double& error) noexcept;

    /** The step the tracking takes from three float sums (template one sample early, on time, one
        late) of `terms` non-negative terms each, added in order, given sums f[] in units of
        1 / fixedScale of the same terms that lie within e[] units of their exact sums, when these
        settle it; false when they leave the order of two sums open.

        A float sum in order lies within S (1 +- gamma) of the exact sum S, gamma =
        (terms - 1) u / (1 - (terms - 1) u) with u = 2^-24, and within 2^-126 per addition more where
        a flush-to-zero mode drops a tiny partial sum. */
    static bool settledPhaseStep (const long long* f, const double* e, int terms, int& step) noexcept;

private:
    /** What settledPhaseStep() works out from the number of terms alone: the factors that bound a
        float sum in order below and above its exact sum, and the flush-to-zero allowance, in the
        running sums' units. */
    struct StepBounds
    {
        int terms = -1;
        double below = 0.0, above = 0.0, flushed = 0.0;
        static StepBounds of (int terms) noexcept;
    };
    static bool decideStep (const long long* f, const double* e, const StepBounds& b, int& step) noexcept;
    StepBounds stepBounds; // for epaCompareLength terms, worked out when that changes

public:

private:
    /** The phase tracking's comparisons as running sums, for a few template alignments around the
        phase. The terms |input - template| are the float differences the step-by-step sums add. A
        sum starts from all its terms summed in float lanes, and slides from one tracked sample to
        the next in fixed point (units of 2^-26, terms truncated), adding the newest terms and
        dropping the oldest, so its distance from the exact sum stays within a known bound. With
        that and the error bound of a float sum in order, the sums decide a step exactly as the
        in-order sums would where they keep two sums apart; where they do not, the in-order sums
        decide. */
    struct Windows
    {
        static constexpr int kept = 8;        // alignments around the phase (kept / 2 before it)
        long long time = 0;                   // of the sample whose read the sums end at
        int end = 0;                          // ring position they end at
        int first = 0;                        // template position (at `end`) of sums[0]
        int count = 0;                        // sums held; 0 for none
        long long sums[kept] {};
        double errors[kept] {};               // how far each fresh sum may lie from the exact one, in units
    };

    /** The step tracking takes at channel c (read at h, template at phase, at `time`), when the
        kept sums settle it; false otherwise. Moves the sums on to this sample in either case; the
        alignments kept move along only when the phase leaves them, so a phase that wanders by a
        sample or two costs no new sums. Needs ringSize > 2 x epaCompareLength, a period longer
        than epaCompareLength and of at least 4 x kept (eraseRun checks), so that every position it
        forms wraps at most once. */
    bool settledStep (int c, const float* ring, const float* t, int phase, int h, long long time, int period,
                      int ringSize, int& step) noexcept;
    void forgetWindows() noexcept
    {
        for (auto& w : windows)
            w.count = 0;
    }

    Windows windows[numChannels];

    // Candidates scored side by side, one per lane: each lane sums its own terms in order, so the
    // scores are bit-identical to a one-candidate-at-a-time search.
    static constexpr int lanes = 16;

    // One guard sample either side of each template (the last sample before the first, the first
    // after the last), so the tracking compares three neighbours without wrapping per sample.
    static constexpr int templateStride = templateCapacity + 2;

    void linearise (const float* ring, int writeIndex, int ringSize, int length) noexcept;
    int searchPeriod (int longest, int shortest) noexcept;
    void scoreLanes (int firstPeriod, const int* termCounts, float* sums) const noexcept;

    int signalRun = 0; // samples since the stretch of signal began, silent gaps shorter than silentGap included
    int quietRun = 0;  // quiet samples in a row at the end of it

    vostrel::ZeroPages<float> templates; // templateRows rows of templateStride
    int templateRows = numChannels;
    vostrel::ZeroPages<float> history;   // history[t] = ring[writeIndex - 1 - t], t = 0 ... 2 * (longest + lanes),
                                         // unusable samples as 0
    std::vector<float> quickScores; // by period - shortest
};
