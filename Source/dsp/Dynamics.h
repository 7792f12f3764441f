#pragma once

#include "ChannelRing.h"

#include <atomic>
#include <limits>

/** Per-channel envelope counters of the compressor or the limiter. Atomic because the editor rescales
    them from the message thread when a time setting changes, while the audio thread steps them. */
struct ChannelCounters
{
    ChannelCounters() noexcept { restart(); }

    /** Channel 0 one step into both ramps, the others at rest: the state a new strip starts in. */
    void restart() noexcept
    {
        for (int c = 0; c < ChannelRing::numChannels; ++c)
            slot[c].store (c == 0 ? 1 : 0);
    }

    std::atomic<int>& operator[] (int c) noexcept { return slot[c]; }
    const std::atomic<int>& operator[] (int c) const noexcept { return slot[c]; }

    std::atomic<int> slot[ChannelRing::numChannels];
};

/** One channel's view of a dynamics processor's state. */
struct EnvelopeState
{
    float& last;               // previous detector sample at or above the threshold
    std::atomic<int>& attack;  // attack counter
    std::atomic<int>& release; // release counter
};

/** Compressor settings as the processing uses them; lengths in samples. */
struct CompressorSettings
{
    float threshold = 1.0f; // linear amplitude
    float ratio = 1.0f;     // 1 to 100
    float mix = 1.0f;       // 0 dry to 1 processed
    float attack = 0.0f;
    float release = 0.0f;
};

/** Limiter settings as the processing uses them; lengths in whole samples. */
struct LimiterSettings
{
    float threshold = 1.0f;
    float ratio = 1.0f;
    float mix = 1.0f;
    int attack = 0;
    int release = 0;
};

/** Which of the two runs and on what it listens. */
struct DynamicsSettings
{
    bool knee = false;      // compressor (on) or limiter (off)
    bool sidechain = false; // detector from the side-chain instead of the signal
    CompressorSettings comp;
    LimiterSettings lim;
};

/** Output compressor (KNEE on) and limiter (KNEE off). Both act only on samples whose detector is
    above the threshold; an attack counter ramps the transfer in while the detector's magnitude rises
    or holds, a release counter ramps it out while it falls.

    The object itself only memoises reciprocals of the current lengths and ratio, so the per-sample
    cost stays at one exp and one pow (compressor) or one division (limiter). It is owned by the
    processor and used on the audio thread only. */
class Dynamics
{
public:
    /** Runs the active processor on one sample; the detector is the sample itself or, with the
        side-chain on, sideSample (the side-chain sample aligned with the channel's delay). */
    void process (const DynamicsSettings& s, float& sample, float sideSample, const EnvelopeState& comp,
                  const EnvelopeState& lim) noexcept;

    /** process() for n consecutive samples x[0 ... n - 1]; with the side-chain on, the detector reads
        side[] from `position` on, moving on one ring position per sample. */
    void processRun (const DynamicsSettings& s, float* x, int n, const float* side, int position, int ringSize,
                     const EnvelopeState& comp, const EnvelopeState& lim) noexcept;

    /** Compressor on sample x with detector d; returns the new sample and steps the envelope. */
    float compress (float x, float d, const EnvelopeState& state, const CompressorSettings& s) noexcept;

    /** Limiter on sample x with detector d; returns the new sample and steps the envelope. */
    float limit (float x, float d, const EnvelopeState& state, const LimiterSettings& s) noexcept;

    /** n / length in single precision, computed without a division (see Reciprocal). */
    struct Reciprocal
    {
        /** Correctly rounded float quotient n / v for v > 0. The double reciprocal has error below
            2^-53 and so has the double product, while a quotient of two floats that is not exactly a
            float lies at least about 2^-50 (relative) away from the halfway point between two floats;
            so the rounding to float lands on the same value as a float division would. */
        float quotient (float n, float v) noexcept
        {
            if (v != of)
            {
                of = v;
                inverse = 1.0 / (double) v;
            }
            return (float) ((double) n * inverse);
        }

        float of = 0.0f;
        double inverse = std::numeric_limits<double>::infinity();
    };

private:
    /** pow(exp(-f), exponent) remembered for the fractions seen last: the counters step through
        the same fractions again and again, and a hit returns exactly what the library computed. */
    struct SlopeCache
    {
        static constexpr int size = 4096;
        float slope (float f, float exponent) noexcept;

        struct Entry
        {
            float f = -1.0f, exponent = 0.0f, slope = 0.0f;
        };
        Entry entries[size];
    };

    float attackFraction (int counter, float length, Reciprocal& r) noexcept;
    float releaseFraction (int counter, float length, Reciprocal& r) noexcept;

    Reciprocal compAttack, compRelease, limAttack, limRelease;
    float slopeRatio = 1.0f;     // the ratio the exponent below belongs to
    float slopeExponent = 0.01f; // 1 / (100 - ratio + 1)
    SlopeCache slopes;
};
