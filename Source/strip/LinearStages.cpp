/*
 * Runs six FIR stages per channel over ring buffers: a lowpass from the gate ring, the EQ bands
 * from highStage to lowStage through their stageInput and stageOutput rings, and a crossover
 * splitting the low EQ ring into high and low rings. design stores the half-lengths from
 * designFirFilters and counts designs; setPartitioned then hands each active stage's taps to its
 * convolver. For each stage in that order, run chooses a plain copy when the stage is off, a
 * partitioned convolution plus a per-sample blend, or the folded direct form. processSample does
 * one sample in the folded form only.
 */
#include "LinearStages.h"

#include <algorithm>

namespace vostrel
{
FirDesignResult LinearStages::design (const FirDesignSettings& s)
{
    const auto d = designFirFilters (s, firCoefficients);
    lowpassN = d.lowpass.N;
    lowpassH = d.lowpass.H;
    highN = d.high.N;
    highH = d.high.H;
    highMidN = d.highMid.N;
    highMidH = d.highMid.H;
    lowMidN = d.lowMid.N;
    lowMidH = d.lowMid.H;
    lowN = d.low.N;
    lowH = d.low.H;
    crossoverN = d.crossover.N;
    crossoverH = d.crossover.H;
    baseDelay = d.baseDelay;
    ++designCount;
    return d;
}

// Index order for half, taps, stageQ and stageGain is lowpass, high, highMid, lowMid, low,
// crossover; k must lie in 0 .. firStageCount - 1.
int LinearStages::half (int k) const noexcept
{
    const int halves[firStageCount] = {lowpassH, highH, highMidH, lowMidH, lowH, crossoverH};
    return halves[k];
}

const float* LinearStages::taps (int k) const noexcept
{
    const auto& t = firCoefficients;
    const float* rows[firStageCount] = {t.lowpass.data(), t.high.data(), t.highMid.data(),
                                        t.lowMid.data(),  t.low.data(),  t.crossoverHigh.data()};
    return rows[k];
}

float LinearStages::stageQ (const StripSettings& s, int k) noexcept
{
    const float qs[firStageCount] = {s.LOWPASSQ, s.HIGHQ, s.HIGHMIDQ, s.LOWMIDQ, s.LOWQ, s.QFACTOR};
    return qs[k];
}

float LinearStages::stageGain (const StripSettings& s, int k) noexcept
{
    // Lowpass and crossover take no gain, so their slots hold 0.
    const float gains[firStageCount] = {0.0f, s.HG, s.HIGHMIDG, s.LOWMIDG, s.LG, 0.0f};
    return gains[k];
}

void LinearStages::allocate (int channels, const int* longestH, int blockSize)
{
    for (int k = 0; k < firStageCount; ++k)
        convolvers[k].allocate (channels, longestH[k], 1, blockSize);
}

void LinearStages::setPartitioned (int size, int blockSize) noexcept
{
    for (int k = 0; k < firStageCount; ++k)
    {
        // A stage inactive at this ring size gets H 0, and the short circuit means its convolver
        // is never given taps. An active stage counts as partitioned only if setFilter accepts its
        // taps. half and taps read what design stored, so this reflects the last design.
        const int H = firStageActive (half (k), size) ? half (k) : 0;
        partitioned[k] = H > 0 && convolvers[k].setFilter (taps (k), H, blockSize);
    }
}

void LinearStages::processSample (RingBank& rings, int c, int w, const StripSettings& cfg) noexcept
{
    const FirFrame f {w, rings.ringSize};
    firLowpassStage (rings[gateRing].channel (c), rings[lowpassRing].channel (c), taps (lowpassStage), lowpassH,
                     roots[lowpassStage] (cfg.LOWPASSQ), f);
    for (int k = highStage; k <= lowStage; ++k)
        firBandStage (rings[stageInput[k]].channel (c), rings[stageOutput[k]].channel (c), taps (k), half (k),
                      roots[k] (stageQ (cfg, k)), stageGain (cfg, k), f);
    firSplitStage (rings[lowEqRing].channel (c), rings[crossHighRing].channel (c), rings[crossLowRing].channel (c),
                   taps (crossoverStage), crossoverH, roots[crossoverStage] (cfg.QFACTOR), f);
}

void LinearStages::run (RingBank& rings, int c, int first, int length, const StripSettings& cfg, long long gridTime,
                        float* scratch) noexcept
{
    const int size = rings.ringSize;
    // Runs a per-sample stage over the block, wrapping the write position at the ring size.
    const auto pass = [&] (auto&& stage)
    {
        int w = first;
        for (int i = 0; i < length; ++i)
        {
            stage (i, w);
            if (++w == size)
                w = 0;
        }
    };
    // body (i, w, m, n) for the spans of the run in which the write positions w ... w + n - 1 and
    // the centres m ... m + n - 1, H behind them, are both contiguous: plain loops that vectorise.
    const auto spans = [&] (int H, auto&& body)
    {
        // Example: size 8, first 6, length 5 and H 2 give w 6, m 4, n 2; then w 0, m 6, n 2; then
        // w 2, m 0, n 1. Each span stops at whichever index wraps first.
        int w = first, m = first - H < 0 ? first - H + size : first - H;
        for (int i = 0; i < length;)
        {
            const int n = std::min ({length - i, size - w, size - m});
            body (i, w, m, n);
            i += n;
            w = w + n == size ? 0 : w + n;
            m = m + n == size ? 0 : m + n;
        }
    };
    // conv aliases scratch: convolve leaves the block's convolution there, one value per sample,
    // read as conv[i].
    const float* const conv = scratch;
    // Each stage: the partitioned convolution where it runs, then the stage's own blend, gain or
    // split around it; otherwise the folded form one sample at a time.
    const auto copy = [&] (const float* in, float* out)
    {
        spans (0, [&] (int, int w, int, int n) { std::copy (in + w, in + w + n, out + w); });
    };
    const auto convolve = [&] (int k, const ChannelRing& in)
    {
        // Returning false sends the caller to the per-sample folded form.
        if (! partitioned[k])
            return false;
        convolvers[k].process (c, in.channel (c), size, first, gridTime, length, scratch);
        return true;
    };

    {
        const float* in = rings[gateRing].channel (c);
        float* out = rings[lowpassRing].channel (c);
        const int H = lowpassH;
        const float root = roots[lowpassStage] (cfg.LOWPASSQ);
        if (! vostrel::firStageActive (H, size))
            copy (in, out); // a stage that is off passes its input without delay
        else if (convolve (lowpassStage, rings[gateRing]))
            spans (H,
                   [&] (int i, int w, int m, int n)
                   {
                       // Each output blends the input H samples back, at the filter's centre, with
                       // the convolution for the same sample, using the stage's root.
                       for (int j = 0; j < n; ++j)
                           out[w + j] = vostrel::firBlend (in[m + j], conv[i + j], root);
                   });
        else
            pass ([&] (int, int w)
                  { vostrel::firLowpassStage (in, out, taps (lowpassStage), H, root, vostrel::FirFrame {w, size}); });
    }
    const auto band = [&] (int k)
    {
        const ChannelRing& inRing = rings[stageInput[k]];
        const float* in = inRing.channel (c);
        float* out = rings[stageOutput[k]].channel (c);
        const int H = half (k);
        const float root = roots[k] (stageQ (cfg, k));
        const float gain = stageGain (cfg, k);
        if (! vostrel::firStageActive (H, size))
            copy (in, out);
        else if (convolve (k, inRing))
            spans (H,
                   [&] (int i, int w, int m, int n)
                   {
                       // Same pairing as the lowpass, with the band's gain applied by
                       // firBandOutput.
                       for (int j = 0; j < n; ++j)
                           out[w + j] = firBandOutput (in[m + j], conv[i + j], root, gain);
                   });
        else
            pass ([&] (int, int w)
                  { vostrel::firBandStage (in, out, taps (k), H, root, gain, vostrel::FirFrame {w, size}); });
    };
    // Bands run from highStage to lowStage, the same range processSample uses.
    for (int k = highStage; k <= lowStage; ++k)
        band (k);
    {
        const float* in = rings[lowEqRing].channel (c);
        float* high = rings[crossHighRing].channel (c);
        float* low = rings[crossLowRing].channel (c);
        const int H = crossoverH;
        const float root = roots[crossoverStage] (cfg.QFACTOR);
        if (! vostrel::firStageActive (H, size))
        {
            // An inactive crossover sends its input unchanged and undelayed to both outputs.
            copy (in, high);
            copy (in, low);
        }
        else if (convolve (crossoverStage, rings[lowEqRing]))
            spans (H,
                   [&] (int i, int w, int m, int n)
                   {
                       // Both bands are written from one convolution, so the high and low rings
                       // are filled together, sample by sample.
                       for (int j = 0; j < n; ++j)
                           firSplitParts (in[m + j], conv[i + j], root, high[w + j], low[w + j]);
                   });
        else
            pass (
                [&] (int, int w)
                {
                    vostrel::firSplitStage (in, high, low, taps (crossoverStage), H, root,
                                            vostrel::FirFrame {w, size});
                });
    }
}
} // namespace vostrel
