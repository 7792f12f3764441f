#pragma once

#include "ChannelRing.h"

#include <atomic>

/** Input level with a noise gate or a downward expander.

    A per-channel counter ramps up while the detector is above the threshold (attack) and down while
    it is below (release), after a hold; the gain follows the counter's position in its ramp. The
    detector looks at the current sample while the gain is applied to a sample lookAheadSamples
    behind it, so the gate is open by the time a transient reaches it. Gate gains run from 0 to 1,
    expander gains from 1 / ratio to 1.

    The counters are atomics because the editor rescales them from the message thread when a time
    changes. process() loads and stores them once per sample; processRun() loads them once, counts
    in locals over the run and stores them at its end only where the editor left them alone, so a
    rescale made during a run wins over that run's own counting (see processRun). */
class GateExpander
{
public:
    static constexpr int numChannels = ChannelRing::numChannels;

    /** The settings one sample uses. Lengths are in samples; the threshold is a linear amplitude. */
    struct Settings
    {
        float inputLevel = 1.0f;
        bool enabled = false;     // NOISEGATE
        bool expanderMode = true; // NG_LOG
        bool sidechain = false;   // NG_SC
        float gateThreshold = 1.0f, gateAttack = 1.0f, gateHold = 1.0f, gateRelease = 1.0f;
        float expThreshold = 1.0f, expAttack = 1.0f, expHold = 1.0f, expRelease = 1.0f;
        float expRatio = 1.0f;
    };

    GateExpander();

    /** Takes the settings for the coming sample. Reciprocals are recomputed only when a length or
        the ratio changes, so the per-channel work has no division on the gain path. */
    void prepare (const Settings& settings) noexcept;

    /** Input level and gate or expander for channel c; returns the sample for gateRing[c][writeIndex].
        The detector is dehumRing[c][writeIndex], or sidechainRing[c][humRead] with the side-chain on;
        the gain acts on dehumRing[c][lookRead]. With the gate off: inputLevel x dehumRing[c][writeIndex]. */
    float process (const ChannelRing& dehumRing, const ChannelRing& sidechainRing, int c, int writeIndex,
                   int humRead, int lookRead) noexcept;

    /** process() over n consecutive positions of channel c, with the rings' stretches as plain
        arrays: current[k] the dehummed sample at the write position (the own detector, and what
        the gate-off level reads), sideDetector[k] the side-chain sample at humRead, delayed[k] the
        dehummed sample at lookRead (the one the gain acts on). Writes out[k]: the same results as
        n calls of process().

        The counters are read at the start and written at the end. A counter that the editor
        rescaled in the meantime keeps the editor's value: the run's counting (at most one run of
        samples) is dropped for it, and the next run goes on from the rescaled value, on the same
        scale as the new lengths, instead of an old-scale count overwriting the rescale. */
    void processRun (int c, const float* current, const float* sideDetector, const float* delayed, float* out,
                     int n) noexcept;

    /** writeIndex - round(lookAheadSamples) (ties to even), taken modulo ringSize so that a
        look-ahead longer than the ring still reads inside it. */
    static int lookAheadRead (int writeIndex, float lookAheadSamples, int ringSize) noexcept;

    /** The distance lookAheadRead() keeps behind the write position, for callers that step through
        many positions with the same look-ahead. */
    static int lookAheadShift (float lookAheadSamples, int ringSize) noexcept;

    /** Every envelope counter back to rest, as constructed. */
    void clearCounters() noexcept;

    /** True when process() is the input level alone (gate and expander off). */
    bool levelOnly() const noexcept { return ! enabled; }
    float level() const noexcept { return inputLevel; }

    std::atomic<int> gateAtk[numChannels], gateHold[numChannels], gateRel[numChannels];
    std::atomic<int> expAtk[numChannels], expHold[numChannels], expRel[numChannels];

private:
    struct Ramp
    {
        float threshold = 1.0f;
        float attack = 1.0f, release = 1.0f; // at least one sample
        float invAttack = 1.0f, invRelease = 1.0f;
        int hold = 1;
        float rawAttack = 1.0f, rawRelease = 1.0f, rawHold = 1.0f;
    };

    /** One channel's counters of one mode. */
    struct Counters
    {
        int atk, hold, rel;
    };

    static Counters load (const std::atomic<int>& atk, const std::atomic<int>& hold,
                          const std::atomic<int>& rel) noexcept;
    static void updateRamp (Ramp& ramp, float threshold, float attack, float hold, float release) noexcept;

    // One sample of each mode: the gain for signal x, the counters moved on.
    static float gateStep (const Ramp& r, Counters& k, float x, bool above) noexcept;
    static float expandStep (const Ramp& r, float attackSlope, float releaseSlope, Counters& k, float x,
                             bool above) noexcept;

    template <bool expander>
    void runMode (int c, const float* detector, const float* delayed, float* out, int n) noexcept;
    /** n samples at counters k that a step on this side of the threshold leaves as they are. */
    template <bool expander>
    static void steadyStretch (const Ramp& r, float attackSlope, float releaseSlope, const Counters& k, bool above,
                               float level, const float* delayed, float* out, int n) noexcept;

    float inputLevel = 1.0f;
    bool enabled = false, expanderMode = true, sidechain = false;
    Ramp gateRamp, expRamp;
    float ratio = 1.0f, rawRatio = 1.0f;
    float expAttackSlope = 0.0f, expReleaseSlope = 0.0f; // (ratio - 1) / length
};
