#include "GateExpander.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr auto relaxed = std::memory_order_relaxed;
constexpr float longestRamp = 1.0e9f;

// Ramp lengths below one sample (a zero sample rate, or very short times at low rates) would make
// the gain divide by zero or jump above 1; they act as one sample.
float rampLength (float samples) noexcept
{
    return samples >= 1.0f ? std::min (samples, longestRamp) : 1.0f;
}

// Truncation to a counter that stays defined for any float, NaN included.
int truncCount (float v) noexcept
{
    if (v >= longestRamp)
        return (int) longestRamp;
    return v > -longestRamp ? (int) v : 0;
}

// A counter as the position in a ramp of the given length. Counters can pass the end of their ramp
// when the length is not a whole number of samples (the attack counts on while it is below the
// length); the gain then stays at the end of its range instead of overshooting it.
float rampPosition (int counter, float length) noexcept
{
    return std::clamp ((float) counter, 0.0f, length);
}
} // namespace

GateExpander::GateExpander()
{
    clearCounters();
}

void GateExpander::clearCounters() noexcept
{
    for (int c = 0; c < numChannels; ++c)
    {
        gateAtk[c].store (0);
        gateHold[c].store (0);
        gateRel[c].store (0);
        expAtk[c].store (0);
        expHold[c].store (0);
        expRel[c].store (0);
    }
}

void GateExpander::updateRamp (Ramp& ramp, float threshold, float attack, float hold, float release) noexcept
{
    ramp.threshold = threshold;
    if (attack != ramp.rawAttack)
    {
        ramp.rawAttack = attack;
        ramp.attack = rampLength (attack);
        ramp.invAttack = 1.0f / ramp.attack;
    }
    if (release != ramp.rawRelease)
    {
        ramp.rawRelease = release;
        ramp.release = rampLength (release);
        ramp.invRelease = 1.0f / ramp.release;
    }
    if (hold != ramp.rawHold)
    {
        ramp.rawHold = hold;
        ramp.hold = hold >= 0.0f ? truncCount (hold) : 0;
    }
}

void GateExpander::prepare (const Settings& s) noexcept
{
    inputLevel = s.inputLevel;
    enabled = s.enabled;
    expanderMode = s.expanderMode;
    sidechain = s.sidechain;
    updateRamp (gateRamp, s.gateThreshold, s.gateAttack, s.gateHold, s.gateRelease);

    const float oldAttack = expRamp.attack, oldRelease = expRamp.release;
    updateRamp (expRamp, s.expThreshold, s.expAttack, s.expHold, s.expRelease);
    if (s.expRatio != rawRatio || expRamp.attack != oldAttack || expRamp.release != oldRelease)
    {
        rawRatio = s.expRatio;
        ratio = s.expRatio > 0.0f ? std::min (s.expRatio, longestRamp) : 1.0f;
        // The same quotient (ratio - 1) / length that every sample would otherwise compute.
        expAttackSlope = (ratio - 1.0f) / expRamp.attack;
        expReleaseSlope = (ratio - 1.0f) / expRamp.release;
    }
}

int GateExpander::lookAheadShift (float lookAheadSamples, int ringSize) noexcept
{
    float samples = lookAheadSamples > 0.0f ? lookAheadSamples : 0.0f;
    samples = std::min (samples, (float) ChannelRing::capacity);
    return (int) std::nearbyint (samples) % ringSize;
}

int GateExpander::lookAheadRead (int writeIndex, float lookAheadSamples, int ringSize) noexcept
{
    const int position = writeIndex - lookAheadShift (lookAheadSamples, ringSize);
    return position < 0 ? position + ringSize : position;
}

float GateExpander::process (const ChannelRing& dehumRing, const ChannelRing& sidechainRing, int c, int writeIndex,
                             int humRead, int lookRead) noexcept
{
    const float* dehum = dehumRing.channel (c);
    if (! enabled)
        return inputLevel * dehum[writeIndex];

    const float detector = sidechain ? sidechainRing (c, humRead) : dehum[writeIndex];
    const float x = inputLevel * dehum[lookRead];

    // A detector exactly at the threshold counts as below it: the gate opens only above.
    if (expanderMode)
        return expand (c, x, std::abs (detector) > expRamp.threshold);
    return gate (c, x, std::abs (detector) > gateRamp.threshold);
}

float GateExpander::gate (int c, float x, bool above) noexcept
{
    const Ramp& r = gateRamp;
    if (above)
    {
        const int atk = gateAtk[c].load (relaxed);
        const float position = rampPosition (atk, r.attack);
        const float y = position >= r.attack ? x : x * r.invAttack * position;
        gateRel[c].store (truncCount (r.release * (float) atk / r.attack), relaxed);
        if ((float) atk < r.attack)
            gateAtk[c].store (atk + 1, relaxed);
        if (gateHold[c].load (relaxed) <= 0)
            gateHold[c].store (r.hold, relaxed);
        return y;
    }

    const int rel = gateRel[c].load (relaxed);
    const float position = rampPosition (rel, r.release);
    const float y = position >= r.release ? x : x * r.invRelease * position;
    const int hold = gateHold[c].load (relaxed);
    if (hold > 0)
    {
        gateHold[c].store (hold - 1, relaxed);
        return y;
    }
    gateAtk[c].store (truncCount (r.attack * (float) rel / r.release), relaxed);
    if (rel > 0)
        gateRel[c].store (rel - 1, relaxed);
    return y;
}

float GateExpander::expand (int c, float x, bool above) noexcept
{
    const Ramp& r = expRamp;
    if (above)
    {
        const int atk = expAtk[c].load (relaxed);
        const float y = x / (expAttackSlope * (r.attack - rampPosition (atk, r.attack)) + 1.0f);
        expRel[c].store (truncCount (r.release * (float) atk / r.attack), relaxed);
        if ((float) atk < r.attack)
            expAtk[c].store (atk + 1, relaxed);
        if (expHold[c].load (relaxed) <= 0)
            expHold[c].store (r.hold, relaxed);
        return y;
    }

    const int rel = expRel[c].load (relaxed);
    const float y = x / (expReleaseSlope * (r.release - rampPosition (rel, r.release)) + 1.0f);
    const int hold = expHold[c].load (relaxed);
    if (hold > 0)
    {
        expHold[c].store (hold - 1, relaxed);
        return y;
    }
    expAtk[c].store (truncCount (r.attack * (float) rel / r.release), relaxed);
    if (rel > 0)
        expRel[c].store (rel - 1, relaxed);
    return y;
}
