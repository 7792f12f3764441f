#include "Meters.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace vostrel
{
namespace
{
/** The VU meter's target: twice the magnitude of the output sum over n metered channels. */
inline float vuTarget (float sum, float n) noexcept
{
    return n > 0.0f ? std::abs (sum) * 2.0f / n : 0.0f;
}

/** One step of the VU ballistics towards a target level. */
inline float vuToward (float smoothed, float target, float e) noexcept
{
    if (target > smoothed)
        return smoothed + (1.0f - e) * (target - smoothed);
    if (target < smoothed)
        return target + e * (smoothed - target);
    return smoothed;
}

/** The meters' measures over n samples of every output channel from `from` on: the VU targets of
    the channels' sums, and the peak measures, the largest over the channels of a sample's square
    plus the one before it's (previous[c] before the first; NaN never counts). previous[] moves on.
    Returns whether a peak measure is above 1. Built for AVX2 too: the same operations in wider
    vectors, so the results are the same on either. */
__attribute__ ((target_clones ("avx2", "default"))) bool meterMeasures (const float* const* y, int from,
                                                                        int channels, int n, float* previous,
                                                                        float count, float* targets,
                                                                        float* peaks) noexcept
{
    // The first channel sets the sums and measures, the others add to them.
    float* sums = targets;
    if (channels < 1)
    {
        std::fill_n (sums, n, 0.0f);
        std::fill_n (peaks, n, 0.0f);
    }
    for (int c = 0; c < channels; ++c)
    {
        const float* x = y[c] + from;
        const float before = previous[c];
        const float s0 = x[0] * x[0] + before * before;
        if (c == 0)
        {
            sums[0] = 0.0f + x[0];
            peaks[0] = 0.0f < s0 ? s0 : 0.0f;
            for (int j = 1; j < n; ++j)
            {
                sums[j] = 0.0f + x[j];
                const float s = x[j] * x[j] + x[j - 1] * x[j - 1];
                peaks[j] = 0.0f < s ? s : 0.0f;
            }
        }
        else
        {
            sums[0] += x[0];
            peaks[0] = peaks[0] < s0 ? s0 : peaks[0];
            for (int j = 1; j < n; ++j)
            {
                sums[j] += x[j];
                const float s = x[j] * x[j] + x[j - 1] * x[j - 1];
                peaks[j] = peaks[j] < s ? s : peaks[j];
            }
        }
        previous[c] = x[n - 1];
    }
    // Peak measures are sums of squares, never negative: above 1 exactly when their bits are above
    // those of 1, which an integer test finds for the whole stretch at once.
    std::uint32_t aboveOne = 0;
    for (int j = 0; j < n; ++j)
    {
        std::uint32_t bits;
        std::memcpy (&bits, peaks + j, sizeof bits);
        aboveOne |= (std::uint32_t) (bits > 0x3f800000u);
        targets[j] = vuTarget (sums[j], count);
    }
    return aboveOne != 0;
}

/** The VU ballistics over a stretch of targets. The step up, v + (1 - e)(t - v), and the step down,
    t + e (v - t), are the same linear step, so after n targets the level is
    e^n v + (1 - e) sum over j of e^(n - 1 - j) t_j: summed in double, in sixteen interleaved sums
    that each take a target every sixteen, so the vector lanes never wait on each other, instead of
    a chain of compare, subtract, multiply and add per sample (decayOverN is e^n and weight[l] is
    e^(15 - l), in double, from the caller, which keeps them while e and n repeat). The result
    follows the step-by-step form within single-precision rounding, and is the same in either build.
    A target that is not finite leaves the level where the step-by-step form leaves it, so such a
    stretch goes step by step. */
__attribute__ ((target_clones ("avx2", "default"))) float vuOver (float smoothed, const float* t, int n,
                                                                  float e, double decayOverN,
                                                                  const double* weight) noexcept
{
    // Exponent bits all set: Inf or NaN. Tested on the bits, so the loop vectorises.
    std::uint32_t nonFinite = 0;
    for (int j = 0; j < n; ++j)
    {
        std::uint32_t bits;
        std::memcpy (&bits, t + j, sizeof bits);
        nonFinite |= (std::uint32_t) ((bits & 0x7f800000u) == 0x7f800000u);
    }
    if (nonFinite != 0 || ! std::isfinite (smoothed))
    {
        for (int j = 0; j < n; ++j)
            smoothed = vuToward (smoothed, t[j], e);
        return smoothed;
    }
    // Four vectors of four lanes in either build (two halves each without AVX): the same operations.
    using Doubles = double __attribute__ ((vector_size (32)));
    using Floats = float __attribute__ ((vector_size (16)));
    constexpr int lanes = OutputMeters::vuLanes;
    const double d = e;
    const double s = weight[0] * d;
    const Doubles step = {s, s, s, s};
    Doubles acc[lanes / 4] = {};
    int j = 0;
    for (; j + lanes <= n; j += lanes)
        for (int v = 0; v < lanes / 4; ++v)
        {
            Floats f;
            std::memcpy (&f, t + j + 4 * v, sizeof f);
            acc[v] = acc[v] * step + __builtin_convertvector (f, Doubles);
        }
    double w = 0.0;
    for (int l = 0; l < lanes; ++l)
        w += acc[l / 4][l % 4] * weight[l];
    for (; j < n; ++j)
        w = w * d + (double) t[j];
    return (float) (decayOverN * (double) smoothed + (1.0 - d) * w);
}

} // namespace

const double* OutputMeters::laneWeights (float e) noexcept
{
    if (! (e == weightsCoefficient))
    {
        // d^(vuLanes - 1 - l): lane l's target's age within the last step.
        weightsCoefficient = e;
        const double d = e;
        weights[vuLanes - 1] = 1.0;
        for (int l = vuLanes - 1; l > 0; --l)
            weights[l - 1] = weights[l] * d;
    }
    return weights;
}

double OutputMeters::stretchDecay (float e, int n) noexcept
{
    // Most stretches are whole chunks or whole blocks: the same e and n block after block.
    if (! (e == decayCoefficient) || n != decayLength)
    {
        decayCoefficient = e;
        decayLength = n;
        decay = std::pow ((double) e, n);
    }
    return decay;
}

float OutputMeters::vuCoefficient (double rate) noexcept
{
    return std::exp (-(1.0f / (float) rate) / 0.06f);
}

void OutputMeters::vuStep (float sum, int vuChannels, float e) noexcept
{
    vu = vuToward (vu, vuTarget (sum, (float) vuChannels), e);
}

void OutputMeters::sample (float largestSquare, float sum, int vuChannels, float e, bool last, MeterReading& r) noexcept
{
    // The square root of anything at most 1 is at most 1: only the last sample's measure and those
    // that can pass full scale need one.
    if (largestSquare > 1.0f || last)
    {
        const float peak = std::sqrt (largestSquare);
        r.overload = r.overload || peak > 1.0f;
        r.peak = peak;
    }
    vuStep (sum, vuChannels, e);
}

float OutputMeters::overBypassed (const float* const* y, int length, int outputs, int vuChannels, float e) noexcept
{
    constexpr int chunk = 256;
    float peaks[chunk], targets[chunk];
    float largest = 0.0f;
    for (int i0 = 0; i0 < length; i0 += chunk)
    {
        const int n = std::min (chunk, length - i0);
        meterMeasures (y, i0, outputs, n, previous, (float) vuChannels, targets, peaks);
        for (int j = 0; j < n; ++j)
            largest = std::max (largest, peaks[j]);
        vu = vuOver (vu, targets, n, e, stretchDecay (e, n), laneWeights (e));
    }
    return largest;
}

void OutputMeters::overOutput (const float* const* y, int start, int length, int outputs, int vuChannels, float e,
                               MeterReading& r) noexcept
{
    constexpr int chunk = 256;
    float peaks[chunk], targets[chunk];
    for (int i0 = start; i0 < start + length; i0 += chunk)
    {
        const int n = std::min (chunk, start + length - i0);
        if (meterMeasures (y, i0, outputs, n, previous, (float) vuChannels, targets, peaks))
            for (int j = 0; j < n; ++j)
                if (peaks[j] > 1.0f)
                    r.overload = r.overload || std::sqrt (peaks[j]) > 1.0f;
        vu = vuOver (vu, targets, n, e, stretchDecay (e, n), laneWeights (e));
        if (i0 + n == start + length)
            r.peak = std::sqrt (peaks[n - 1]);
    }
}
} // namespace vostrel
