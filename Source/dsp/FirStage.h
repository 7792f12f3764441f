#pragma once

#include <atomic>
#include <cmath>

namespace vostrel
{
/** Folded symmetric convolution of one ring channel x around centre m:
    h[0] x[m] + sum over k = 1 ... H of h[k] (x[m - k] + x[m + k]), positions taken modulo ringSize.
    Needs 1 <= H and 2H < ringSize, so that each side wraps at most once and the sides never meet. */
using FirConvolution = float (*) (const float* x, const float* h, int H, int m, int ringSize) noexcept;

enum class FirConvolutionPath
{
    automatic, // the fastest the CPU supports
    scalar,    // per-tap wrap checks, one pair at a time (reference)
    portable,  // contiguous segments, eight independent lanes the compiler vectorises
    avx2       // contiguous segments, AVX2 and FMA intrinsics
};

/** The implementation behind a path, or nullptr when this CPU or build lacks it. */
FirConvolution firConvolutionFor (FirConvolutionPath path) noexcept;

/** Switches all FIR stages to a path (benchmarks and tests compare them); automatic picks the
    best available. Returns false, changing nothing, when the path is unavailable. */
bool setFirConvolutionPath (FirConvolutionPath path) noexcept;

namespace detail
{
extern std::atomic<FirConvolution> activeFirConvolution;
}

/** The tap formula one pair at a time, with the two wrap checks per tap. */
inline float firConvolveShort (const float* x, const float* h, int H, int m, int ringSize) noexcept
{
    const int last = ringSize - 1;
    int l = m, r = m;
    float acc = h[0] * x[m];
    for (int k = 1; k <= H; ++k)
    {
        --l;
        ++r;
        if (l < 0)
            l = last;
        else if (r > last)
            r = 0;
        acc = acc + (x[l] + x[r]) * h[k];
    }
    return acc;
}

/** Below one vector of taps the inline loop beats a call that sets up segments. */
inline float firConvolve (const float* x, const float* h, int H, int m, int ringSize) noexcept
{
    if (H < 8)
        return firConvolveShort (x, h, H, m, ringSize);
    return detail::activeFirConvolution.load (std::memory_order_relaxed) (x, h, H, m, ringSize);
}

/** Write position and length shared by all rings for the current sample. */
struct FirFrame
{
    int writeIndex;
    int ringSize;
};

/** Square root of a mix setting. Taking it only when the setting changes gives the same value as
    taking it every sample, without a square root per stage, channel and sample. */
class MixRoot
{
public:
    float operator() (float q) noexcept
    {
        if (q != lastQ)
        {
            lastQ = q;
            lastRoot = std::sqrt (q);
        }
        return lastRoot;
    }

private:
    float lastQ = 0.0f, lastRoot = 0.0f;
};

/** True when the stage with half-length H runs; otherwise it copies its input without delay. The
    second test only guards against a window longer than the ring, which the design never produces. */
inline bool firStageActive (int H, int ringSize) noexcept
{
    return H > 0 && 2 * H < ringSize;
}

/** Centre of a stage's window: H samples behind the write position. */
inline int firCentre (int H, FirFrame f) noexcept
{
    const int m = f.writeIndex - H;
    return m < 0 ? m + f.ringSize : m;
}

/** Filtered sample blended with the centre sample by the root of the mix. */
inline float firBlend (float centre, float filtered, float rootQ) noexcept
{
    return (1.0f - rootQ) * centre + rootQ * filtered;
}

/** An equaliser band's output from its centre and filtered sample: the blend times G (the linear
    gain minus 1) plus the centre. */
inline float firBandOutput (float centre, float filtered, float rootQ, float gain) noexcept
{
    return firBlend (centre, filtered, rootQ) * gain + centre;
}

/** The crossover's two parts from the centre and filtered sample: the blend is the high part, the
    rest of the centre the low part. */
inline void firSplitParts (float centre, float filtered, float rootQ, float& high, float& low) noexcept
{
    const float y = firBlend (centre, filtered, rootQ);
    high = y;
    low = centre - y;
}

/** Low-pass stage: out[w] = blend of the filtered and the centre sample. */
inline void firLowpassStage (const float* in, float* out, const float* h, int H, float rootQ, FirFrame f) noexcept
{
    const int w = f.writeIndex;
    if (! firStageActive (H, f.ringSize))
    {
        out[w] = in[w];
        return;
    }
    const int m = firCentre (H, f);
    out[w] = firBlend (in[m], firConvolve (in, h, H, m, f.ringSize), rootQ);
}

/** Equaliser band: out[w] = y G + centre, with G the linear gain minus 1. */
inline void firBandStage (const float* in, float* out, const float* h, int H, float rootQ, float gain,
                          FirFrame f) noexcept
{
    const int w = f.writeIndex;
    if (! firStageActive (H, f.ringSize))
    {
        out[w] = in[w];
        return;
    }
    const int m = firCentre (H, f);
    out[w] = firBandOutput (in[m], firConvolve (in, h, H, m, f.ringSize), rootQ, gain);
}

/** Crossover split: the blended high-pass output is the high part, the rest of the centre sample the
    low part, so both always add up to the delayed input. */
inline void firSplitStage (const float* in, float* high, float* low, const float* h, int H, float rootQ,
                           FirFrame f) noexcept
{
    const int w = f.writeIndex;
    if (! firStageActive (H, f.ringSize))
    {
        high[w] = in[w];
        low[w] = in[w];
        return;
    }
    const int m = firCentre (H, f);
    firSplitParts (in[m], firConvolve (in, h, H, m, f.ringSize), rootQ, high[w], low[w]);
}
} // namespace vostrel
