#include "Dynamics.h"

#include "PluginProcessor.h"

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

int roundedLookAhead (float samples) noexcept
{
    const float r = std::nearbyint (samples); // ties to even, as the gate's read position
    return r > 0.0f && r < (float) ChannelRing::capacity ? (int) r : 0;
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

int Dynamics::sidechainPosition (const VostrelAudioProcessor& p, int c) noexcept
{
    const int size = p.ringSize;
    if (size < 1)
        return 0;

    const int firDelay = p.lowpassH + p.highH + p.highMidH + p.lowMidH + p.crossoverH + p.lowH;
    const int humDelay = p.INPUTMODE ? p.humReadDelay : 0;
    const int lookAhead = p.NOISEGATE ? roundedLookAhead (p.lookAheadSamples) : 0;
    int position = p.writeIndex + p.highAdvance - p.baseDelay - humDelay - lookAhead - firDelay;

    // The LFE channel carries the sub part, which is read at the low position.
    if (c == 3 && p.outputLfe)
        position -= p.highAdvance + p.lowAdvance;

    // A large advance can also push the position past the end of the ring; wrap both ways.
    if (position < 0)
        position += size;
    else if (position >= size)
        position -= size;
    if (position < 0 || position >= size)
    {
        position %= size;
        if (position < 0)
            position += size;
    }
    return position;
}

void Dynamics::process (VostrelAudioProcessor& p, int c) noexcept
{
    float& sample = p.hiNow[c];
    const float detector = p.COMP_SC ? p.sidechainRing (c, sidechainPosition (p, c)) : sample;
    const float level = std::abs (detector);

    // The quiet case returns before the remaining settings are read; compress() and limit() repeat
    // the test for their own callers.
    if (p.KNEE)
    {
        const float threshold = p.THRESHOLD;
        if (level < threshold)
            return;
        const CompressorSettings s {threshold, p.RATIO, p.COMPMIX, p.compAttackSamples, p.compReleaseSamples};
        sample = compress (sample, detector, {p.compLast[c], p.compAtk[c], p.compRel[c]}, s);
    }
    else
    {
        const float threshold = p.LIMTHRESHOLD;
        if (level <= threshold)
            return;
        const LimiterSettings s {threshold, p.LIMRATIO, p.LIMMIX, p.limAttackSamples, p.limReleaseSamples};
        sample = limit (sample, detector, {p.limLast[c], p.limAtk[c], p.limRel[c]}, s);
    }
}

void Dynamics::processRun (VostrelAudioProcessor& p, int c, float* x, int n, int firstWrite) noexcept
{
    if (n <= 0)
        return;
    const int size = p.ringSize;
    const bool sidechain = p.COMP_SC;
    int position = 0;
    if (sidechain)
    {
        // The side-chain read moves on with the write position, one sample at a time.
        const int saved = p.writeIndex;
        p.writeIndex = firstWrite;
        position = sidechainPosition (p, c);
        p.writeIndex = saved;
    }
    const float* side = p.sidechainRing.channel (c);
    const auto detectorAt = [&] (int i)
    {
        const float d = sidechain ? side[position] : x[i];
        if (sidechain && ++position >= size)
            position = 0;
        return d;
    };
    if (p.KNEE)
    {
        const CompressorSettings s {p.THRESHOLD, p.RATIO, p.COMPMIX, p.compAttackSamples, p.compReleaseSamples};
        const EnvelopeState state {p.compLast[c], p.compAtk[c], p.compRel[c]};
        for (int i = 0; i < n; ++i)
        {
            const float d = detectorAt (i);
            if (std::abs (d) >= s.threshold)
                x[i] = compress (x[i], d, state, s);
        }
    }
    else
    {
        const LimiterSettings s {p.LIMTHRESHOLD, p.LIMRATIO, p.LIMMIX, p.limAttackSamples, p.limReleaseSamples};
        const EnvelopeState state {p.limLast[c], p.limAtk[c], p.limRel[c]};
        for (int i = 0; i < n; ++i)
        {
            const float d = detectorAt (i);
            if (std::abs (d) > s.threshold)
                x[i] = limit (x[i], d, state, s);
        }
    }
    p.hiNow[c] = x[n - 1];
}
