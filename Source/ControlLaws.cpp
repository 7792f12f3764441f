/*
 * Turns the stored settings in ProcessingValues into the values the processing reads: band
 * weights, phase advances and attack, hold and release lengths in samples. deriveValues runs the
 * smaller laws in turn at the rate lawRate picks and writes each result back into the same struct.
 */
#include "ControlLaws.h"

#include "ProcessingValues.h"
#include "strip/Strip.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vostrel
{
double lawRate (double sampleRate) noexcept
{
    // A zero, negative, NaN or infinite rate becomes 48000, so every later conversion multiplies
    // by a finite positive number.
    return sampleRate > 0.0 && std::isfinite (sampleRate) ? sampleRate : 48000.0;
}

int toCount (double x) noexcept
{
    if (! std::isfinite (x))
        return 0;
    constexpr double limit = (double) std::numeric_limits<int>::max();
    // Clamping before the cast keeps the double-to-int conversion inside the int range: 3e9 gives
    // 2147483647 and -2.7 truncates to -2.
    return (int) std::clamp (std::trunc (x), -limit, limit);
}

double msToSamples (float ms, double rate) noexcept
{
    return (double) (ms / 1000.0f) * rate;
}

void subLevelWeights (double subLevel, float& high, float& sub) noexcept
{
    high = (float) ((100.0 - subLevel) / 100.0);
    sub = (float) (subLevel / 100.0);
    const float sum = high + sub;
    // The rescale makes the pair sum to 1 despite float rounding: SUBLVL 25 gives 0.75 and 0.25.
    if (sum > 0.0f)
    {
        high *= 1.0f / sum;
        sub *= 1.0f / sum;
    }
}

void phaseAdvances (double phase, float crossover, double rate, int& high, int& low) noexcept
{
    // Example: PHASE 90 at 48000 Hz with CROSSOVER 100 gives 0.25 * 48000 / 100 = 120 samples in
    // high; PHASE -90 puts -120 in low. A crossover of 0 or below gives no advance.
    const int advance = crossover > 0.0f ? toCount ((double) ((float) phase / 360.0f) * rate / crossover) : 0;
    high = phase > 0.0 ? advance : 0;
    low = phase < 0.0 ? advance : 0;
}

namespace
{
/** A gate or expander length: a length that is not finite falls back to one sample. */
float gateLength (float ms, double rate) noexcept
{
    const double n = msToSamples (ms, rate);
    return std::isfinite (n) ? (float) n : 1.0f;
}
} // namespace

void deriveValues (ProcessingValues& p) noexcept
{
    const double rate = lawRate (p.sampleRate);

    float high = 0.0f, sub = 0.0f;
    subLevelWeights (p.SUBLVL, high, sub);
    p.highBandGain = high;
    p.subBandGain = sub;
    phaseAdvances (p.PHASE, p.CROSSOVER, rate, p.highAdvance, p.lowAdvance);
    p.quarterPeriod = Strip::computeQuarterPeriod (rate, p.CROSSOVER);

    p.compAttackSamples = (float) msToSamples (p.ATTACK, rate);
    p.compReleaseSamples = (float) msToSamples (p.RELEASE, rate);
    // The limiter lengths are whole sample counts through toCount, while the compressor keeps
    // fractional float lengths.
    p.limAttackSamples = toCount (msToSamples (p.LIMATTACK, rate));
    p.limReleaseSamples = toCount (msToSamples (p.limRelease, rate));

    p.gateAttackSamples = gateLength (p.NG_ATTACK, rate);
    p.gateHoldSamples = gateLength (p.NG_HOLD, rate);
    p.gateReleaseSamples = gateLength (p.NG_RELEASE, rate);
    p.expAttackSamples = gateLength (p.EXP_ATTACK, rate);
    p.expHoldSamples = gateLength (p.EXP_HOLD, rate);
    p.expReleaseSamples = gateLength (p.EXP_RELEASE, rate);
    // The gate looks ahead by its attack; the expander leaves the look-ahead where it was.
    if (! p.NG_LOG)
        p.lookAheadSamples = (float) msToSamples (p.NG_LOOK_AHEAD, rate);
}
} // namespace vostrel
