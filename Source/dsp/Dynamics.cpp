#include "Dynamics.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace
{
// The counters are the audio thread's own between the editor's rare rescales: relaxed loads and
// stores cost what plain ints cost, where a locked increment and a sequentially consistent store
// cost a bus lock each, per channel and sample.
constexpr auto relaxed = std::memory_order_relaxed;

/** trunc() of a counter value; NaN (0 x inf when a length is infinite) gives 0, and huge values are
    held below the int range instead of overflowing the conversion. */
int toCounter (float v) noexcept
{
    if (! (v > 0.0f))
        return 0;
    return v < 2.0e9f ? (int) v : 2000000000;
}

/** Blends the shaped magnitude with the dry sample by mix, keeping the sign of x. Multiplying the
    magnitude back onto sign(x) instead of scaling x by magnitude / |x| saves a division. A silent
    sample (reachable when the side-chain is loud) stays silent: magnitude / |x| has no value there. */
float blend (float x, float magnitude, float mix) noexcept
{
    if (x == 0.0f)
        return x;
    return std::copysign (magnitude * mix, x) + (1.0f - mix) * x;
}

} // namespace

float Dynamics::SlopeCache::slope (float f, float exponent) noexcept
{
    std::uint32_t bits;
    std::memcpy (&bits, &f, sizeof bits);
    Entry& e = entries[(bits ^ (bits >> 12) ^ (bits >> 23)) & (size - 1)];
    // Compared as bit patterns, so that a NaN fraction is never taken for a hit.
    std::uint32_t ef, ee, x;
    std::memcpy (&ef, &e.f, sizeof ef);
    std::memcpy (&ee, &e.exponent, sizeof ee);
    std::memcpy (&x, &exponent, sizeof x);
    if (ef == bits && ee == x && f == f)
        return e.slope;
    e.f = f;
    e.exponent = exponent;
    e.slope = std::pow (std::exp (-f), exponent);
    return e.slope;
}

float Dynamics::attackFraction (int counter, float length, Reciprocal& r) noexcept
{
    // A length of 0 (before the editor has set one) is an instant attack: full effect at once.
    if (! (length > 0.0f))
        return 1.0f;
    return r.quotient ((float) counter, length);
}

float Dynamics::releaseFraction (int counter, float length, Reciprocal& r) noexcept
{
    // A length of 0 is an instant release: straight back to unity.
    if (! (length > 0.0f))
        return 0.0f;
    return r.quotient ((float) counter, length);
}

float Dynamics::compress (float x, float d, const EnvelopeState& state, const CompressorSettings& s) noexcept
{
    const float level = std::abs (d);
    if (level < s.threshold)
        return x;

    const float lastLevel = std::abs (state.last);
    const bool attacking = level >= lastLevel;
    if (! attacking && ! (lastLevel > level))
        return x; // a NaN detector neither rises nor falls

    state.last = d;
    float f;
    if (attacking)
    {
        int n = state.attack.load (relaxed);
        if ((float) n < s.attack)
            state.attack.store (++n, relaxed);
        f = attackFraction (n, s.attack, compAttack);
    }
    else
    {
        int n = state.release.load (relaxed);
        if (n > 0)
            state.release.store (--n, relaxed);
        f = releaseFraction (n, s.release, compRelease);
    }

    if (s.ratio != slopeRatio)
    {
        slopeRatio = s.ratio;
        slopeExponent = 1.0f / (100.0f - s.ratio + 1.0f);
    }
    const float slope = slopes.slope (f, slopeExponent);
    const float y = blend (x, s.threshold + slope * (std::abs (x) - s.threshold), s.mix);

    if (attacking)
        state.release.store (toCounter (s.release * f), relaxed);
    else
        state.attack.store (toCounter (s.attack * f), relaxed);
    return y;
}

float Dynamics::limit (float x, float d, const EnvelopeState& state, const LimiterSettings& s) noexcept
{
    const float level = std::abs (d);
    if (level <= s.threshold)
        return x;

    const float lastLevel = std::abs (state.last);
    const bool attacking = level >= lastLevel;
    if (! attacking && ! (lastLevel > level))
        return x; // a NaN detector neither rises nor falls

    state.last = d;
    const float attackLength = (float) s.attack, releaseLength = (float) s.release;
    float f;
    if (attacking)
    {
        int n = state.attack.load (relaxed);
        if (n < s.attack)
            state.attack.store (++n, relaxed);
        f = attackFraction (n, attackLength, limAttack);
    }
    else
    {
        int n = state.release.load (relaxed);
        if (n > 0)
            state.release.store (--n, relaxed);
        f = releaseFraction (n, releaseLength, limRelease);
    }

    const float excess = (std::abs (x) - s.threshold) / ((s.ratio - 1.0f) * f + 1.0f);
    const float y = blend (x, s.threshold + excess, s.mix);

    if (attacking)
        state.release.store (toCounter (releaseLength * f), relaxed);
    else
        state.attack.store (toCounter (attackLength * f), relaxed);
    return y;
}

void Dynamics::process (const DynamicsSettings& s, float& sample, float sideSample, const EnvelopeState& comp,
                        const EnvelopeState& lim) noexcept
{
    const float detector = s.sidechain ? sideSample : sample;
    const float level = std::abs (detector);

    // The quiet case returns before anything else; compress() and limit() repeat the test for their
    // own callers.
    if (s.knee)
    {
        if (level < s.comp.threshold)
            return;
        sample = compress (sample, detector, comp, s.comp);
    }
    else
    {
        if (level <= s.lim.threshold)
            return;
        sample = limit (sample, detector, lim, s.lim);
    }
}

void Dynamics::processRun (const DynamicsSettings& s, float* x, int n, const float* side, int position, int ringSize,
                           const EnvelopeState& comp, const EnvelopeState& lim) noexcept
{
    if (n <= 0)
        return;
    const bool sidechain = s.sidechain && side != nullptr;
    const auto detectorAt = [&] (int i)
    {
        const float d = sidechain ? side[position] : x[i];
        if (sidechain && ++position >= ringSize)
            position = 0;
        return d;
    };
    if (s.knee)
    {
        for (int i = 0; i < n; ++i)
        {
            const float d = detectorAt (i);
            if (std::abs (d) >= s.comp.threshold)
                x[i] = compress (x[i], d, comp, s.comp);
        }
    }
    else
    {
        for (int i = 0; i < n; ++i)
        {
            const float d = detectorAt (i);
            if (std::abs (d) > s.lim.threshold)
                x[i] = limit (x[i], d, lim, s.lim);
        }
    }
}
