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

GateExpander::Counters GateExpander::load (const std::atomic<int>& atk, const std::atomic<int>& hold,
                                           const std::atomic<int>& rel) noexcept
{
    return {atk.load (relaxed), hold.load (relaxed), rel.load (relaxed)};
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
    auto& atk = expanderMode ? expAtk[c] : gateAtk[c];
    auto& hold = expanderMode ? expHold[c] : gateHold[c];
    auto& rel = expanderMode ? expRel[c] : gateRel[c];
    const Counters before = load (atk, hold, rel);
    Counters k = before;
    const float y = expanderMode
                        ? expandStep (expRamp, expAttackSlope, expReleaseSlope, k, x, std::abs (detector) > expRamp.threshold)
                        : gateStep (gateRamp, k, x, std::abs (detector) > gateRamp.threshold);
    // Only what the sample changed is stored, as a step that kept its atomics in place would.
    if (k.atk != before.atk)
        atk.store (k.atk, relaxed);
    if (k.hold != before.hold)
        hold.store (k.hold, relaxed);
    if (k.rel != before.rel)
        rel.store (k.rel, relaxed);
    return y;
}

void GateExpander::processRun (int c, const float* current, const float* sideDetector, const float* delayed,
                               float* out, int n) noexcept
{
    if (n <= 0)
        return;
    if (! enabled)
    {
        const float level = inputLevel;
        for (int j = 0; j < n; ++j)
            out[j] = level * current[j];
        return;
    }
    const float* detector = sidechain ? sideDetector : current;
    if (expanderMode)
        runMode<true> (c, detector, delayed, out, n);
    else
        runMode<false> (c, detector, delayed, out, n);
}

template <bool expander>
void GateExpander::runMode (int c, const float* detector, const float* delayed, float* __restrict out,
                            int n) noexcept
{
    auto& atk = expander ? expAtk[c] : gateAtk[c];
    auto& hold = expander ? expHold[c] : gateHold[c];
    auto& rel = expander ? expRel[c] : gateRel[c];
    // Locals, so that the stores to out cannot make the loop reload any of them.
    const Ramp r = expander ? expRamp : gateRamp;
    const float level = inputLevel, attackSlope = expAttackSlope, releaseSlope = expReleaseSlope;
    const Counters before = load (atk, hold, rel);
    Counters k = before;
    const auto isAbove = [t = r.threshold] (float d) { return std::abs (d) > t; };
    for (int j = 0; j < n;)
    {
        const float x = level * delayed[j];
        const bool above = isAbove (detector[j]);
        const Counters was = k;
        out[j] = expander ? expandStep (r, attackSlope, releaseSlope, k, x, above) : gateStep (r, k, x, above);
        ++j;
        if (k.atk != was.atk || k.hold != was.hold || k.rel != was.rel)
            continue;
        // The step left the counters where they were (the gate held open or closed, the expander at
        // rest): every following sample on the same side of the threshold takes the same gain, with
        // the same operations, until the detector crosses.
        int end = j;
        while (end < n && isAbove (detector[end]) == above)
            ++end;
        if (end > j)
        {
            steadyStretch<expander> (r, attackSlope, releaseSlope, k, above, level, delayed + j, out + j, end - j);
            j = end;
        }
    }

    // A counter the editor rescaled during the run no longer holds what the run started from; the
    // exchange then fails and the rescaled value stays.
    const auto settle = [] (std::atomic<int>& counter, int started, int now)
    {
        if (now != started)
            counter.compare_exchange_strong (started, now, relaxed);
    };
    settle (atk, before.atk, k.atk);
    settle (hold, before.hold, k.hold);
    settle (rel, before.rel, k.rel);
}

template <bool expander>
void GateExpander::steadyStretch (const Ramp& r, float attackSlope, float releaseSlope, const Counters& k, bool above,
                                  float level, const float* delayed, float* __restrict out, int n) noexcept
{
    // gateStep's and expandStep's gains at fixed counters.
    const float length = above ? r.attack : r.release;
    const float position = rampPosition (above ? k.atk : k.rel, length);
    if constexpr (expander)
    {
        const float divisor = (above ? attackSlope : releaseSlope) * (length - position) + 1.0f;
        for (int j = 0; j < n; ++j)
            out[j] = (level * delayed[j]) / divisor;
    }
    else if (position >= length)
    {
        for (int j = 0; j < n; ++j)
            out[j] = level * delayed[j];
    }
    else
    {
        const float inverse = above ? r.invAttack : r.invRelease;
        for (int j = 0; j < n; ++j)
            out[j] = (level * delayed[j]) * inverse * position;
    }
}

float GateExpander::gateStep (const Ramp& r, Counters& k, float x, bool above) noexcept
{
    if (above)
    {
        const int atk = k.atk;
        const float position = rampPosition (atk, r.attack);
        const float y = position >= r.attack ? x : x * r.invAttack * position;
        k.rel = truncCount (r.release * (float) atk / r.attack);
        if ((float) atk < r.attack)
            k.atk = atk + 1;
        if (k.hold <= 0)
            k.hold = r.hold;
        return y;
    }

    const int rel = k.rel;
    const float position = rampPosition (rel, r.release);
    const float y = position >= r.release ? x : x * r.invRelease * position;
    if (k.hold > 0)
    {
        --k.hold;
        return y;
    }
    k.atk = truncCount (r.attack * (float) rel / r.release);
    if (rel > 0)
        k.rel = rel - 1;
    return y;
}

float GateExpander::expandStep (const Ramp& r, float attackSlope, float releaseSlope, Counters& k, float x,
                                bool above) noexcept
{
    if (above)
    {
        const int atk = k.atk;
        const float y = x / (attackSlope * (r.attack - rampPosition (atk, r.attack)) + 1.0f);
        k.rel = truncCount (r.release * (float) atk / r.attack);
        if ((float) atk < r.attack)
            k.atk = atk + 1;
        if (k.hold <= 0)
            k.hold = r.hold;
        return y;
    }

    const int rel = k.rel;
    const float y = x / (releaseSlope * (r.release - rampPosition (rel, r.release)) + 1.0f);
    if (k.hold > 0)
    {
        --k.hold;
        return y;
    }
    k.atk = truncCount (r.attack * (float) rel / r.release);
    if (rel > 0)
        k.rel = rel - 1;
    return y;
}
