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
    changes; the audio thread uses relaxed loads and stores, which cost what plain ints cost. */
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

    static void updateRamp (Ramp& ramp, float threshold, float attack, float hold, float release) noexcept;

    float gate (int c, float x, bool above) noexcept;
    float expand (int c, float x, bool above) noexcept;

    float inputLevel = 1.0f;
    bool enabled = false, expanderMode = true, sidechain = false;
    Ramp gateRamp, expRamp;
    float ratio = 1.0f, rawRatio = 1.0f;
    float expAttackSlope = 0.0f, expReleaseSlope = 0.0f; // (ratio - 1) / length
};
