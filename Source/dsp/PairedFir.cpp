#include "PairedFir.h"

#include <algorithm>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

namespace vostrel
{
using namespace spectra;

namespace
{
constexpr long long noPartition = -1;

/** Two channels into one complex signal, t[2i] = a[i] and t[2i + 1] = b[i] (b null: 0). */
void interleave (const float* a, const float* b, float* t, int n) noexcept
{
    int i = 0;
#if defined(__SSE2__)
    const __m128 zero = _mm_setzero_ps();
    for (; i + 4 <= n; i += 4)
    {
        const __m128 x = _mm_loadu_ps (a + i);
        const __m128 y = b != nullptr ? _mm_loadu_ps (b + i) : zero;
        _mm_storeu_ps (t + 2 * i, _mm_unpacklo_ps (x, y));
        _mm_storeu_ps (t + 2 * i + 4, _mm_unpackhi_ps (x, y));
    }
#endif
    for (; i < n; ++i)
    {
        t[2 * i] = a[i];
        t[2 * i + 1] = b != nullptr ? b[i] : 0.0f;
    }
}

/** A complex signal back into its parts, re[i] = c[2i] and im[i] = c[2i + 1] (im null: skipped). */
void deinterleave (const float* c, float* re, float* im, int n) noexcept
{
    int i = 0;
#if defined(__SSE2__)
    for (; i + 4 <= n; i += 4)
    {
        const __m128 lo = _mm_loadu_ps (c + 2 * i), hi = _mm_loadu_ps (c + 2 * i + 4);
        _mm_storeu_ps (re + i, _mm_shuffle_ps (lo, hi, _MM_SHUFFLE (2, 0, 2, 0)));
        if (im != nullptr)
            _mm_storeu_ps (im + i, _mm_shuffle_ps (lo, hi, _MM_SHUFFLE (3, 1, 3, 1)));
    }
#endif
    for (; i < n; ++i)
    {
        re[i] = c[2 * i];
        if (im != nullptr)
            im[i] = c[2 * i + 1];
    }
}

/** deinterleave() with each part times its gain: re[i] = ga c[2i], im[i] = gb c[2i + 1]. */
void deinterleaveScaled (const float* c, float* re, float* im, int n, float ga, float gb) noexcept
{
    int i = 0;
#if defined(__SSE2__)
    const __m128 a = _mm_set1_ps (ga), b = _mm_set1_ps (gb);
    for (; i + 4 <= n; i += 4)
    {
        const __m128 lo = _mm_loadu_ps (c + 2 * i), hi = _mm_loadu_ps (c + 2 * i + 4);
        _mm_storeu_ps (re + i, _mm_mul_ps (a, _mm_shuffle_ps (lo, hi, _MM_SHUFFLE (2, 0, 2, 0))));
        if (im != nullptr)
            _mm_storeu_ps (im + i, _mm_mul_ps (b, _mm_shuffle_ps (lo, hi, _MM_SHUFFLE (3, 1, 3, 1))));
    }
#endif
    for (; i < n; ++i)
    {
        re[i] = ga * c[2 * i];
        if (im != nullptr)
            im[i] = gb * c[2 * i + 1];
    }
}
} // namespace

struct PairedFir::Pair
{
    // Input spectra of the last partitions, a ring of K - 1 rows (or the one partition's spectrum
    // when K is 1), each as the transform writes it: real and imaginary part of a bin side by side.
    ZeroPages<float> rows;
    ZeroPages<float> tailRe, tailIm;   // the tail's spectrum for the next partition
    ComplexBuffer output;              // the last partition's inverse transform; its second half is the output
    long long readyPartition = noPartition;
    int newest = 0;
};

PairedFir::PairedFir() = default;
PairedFir::~PairedFir() = default;

void PairedFir::allocate (int pairCount, int longestTaps)
{
    plans = &FftPlans::shared();
    capacityTaps = std::max (longestTaps, 0);
    // K = ceil(L / P) rows of 2P bins: at most 2L + 2P for the filter, and 2L (4L floats, each bin's
    // two parts side by side) for the K - 1 rows of input spectra.
    capacityBins = 2 * capacityTaps + 2 * longestPartition;
    rowRe.assign ((size_t) capacityTaps / shortestPartition + 2, nullptr);
    spectrumRe.assign ((size_t) capacityBins, 0.0f);
    spectrumIm.assign ((size_t) capacityBins, 0.0f);
    for (auto& m : mixed)
        m.assign ((size_t) 2 * longestPartition, 0.0f);
    time = complexes (2 * longestPartition);
    freq = complexes (2 * longestPartition);
    pairs.clear();
    for (int p = 0; p < pairCount; ++p)
    {
        auto pair = std::make_unique<Pair>();
        pair->rows.assign ((size_t) 4 * capacityTaps, 0.0f);
        pair->tailRe.assign ((size_t) 2 * longestPartition, 0.0f);
        pair->tailIm.assign ((size_t) 2 * longestPartition, 0.0f);
        pair->output = complexes (2 * longestPartition);
        pairs.push_back (std::move (pair));
    }
    length = 0;
}

void PairedFir::setInputMix (const InputMix& m) noexcept
{
    mix = m;
    mix.ownShift = std::max (0, mix.ownShift);
    mix.meanShift = std::max (0, mix.meanShift);
}

bool PairedFir::setTaps (const float* g, int L, int ahead) noexcept
{
    length = 0;
    if (plans == nullptr || L < shortestFilter || L > capacityTaps || ahead < shortestPartition - 1)
        return false;
    // As long as the input known ahead allows, and shorter than the filter.
    int P = shortestPartition;
    while (P < longestPartition && 2 * P <= ahead + 1 && 2 * P < L)
        P *= 2;
    const int K = (L + P - 1) / P;
    if (K * 2 * P > capacityBins)
        return false;

    partition = P;
    bins = 2 * P;
    planIndex = log2Of (P) - smallestLog2;
    partitions = K;
    length = L;

    // Partition spectra: taps kP ... kP + P - 1 zero-padded to 2P, with the inverse's 1 / 2P folded in.
    float* t = &time[0][0];
    const float scale = 1.0f / (float) bins;
    for (int k = 0; k < K; ++k)
    {
        std::fill (t, t + 2 * bins, 0.0f);
        const int from = k * P, to = std::min (L, from + P);
        for (int n = from; n < to; ++n)
            t[2 * (n - from)] = g[n] * scale;
        fftwf_execute_dft (plans->complexForward[planIndex], time.get(), freq.get());
        float* re = spectrumRe.data() + (size_t) k * bins;
        float* im = spectrumIm.data() + (size_t) k * bins;
        for (int b = 0; b < bins; ++b)
        {
            re[b] = freq[b][0];
            im[b] = freq[b][1];
        }
    }
    return true;
}

void PairedFir::transformInput (const float* a, const float* b, int ringSize, long long lastWrite, float* row) noexcept
{
    // The 2P samples up to lastWrite, channel a as the real part and b as the imaginary part.
    float* t = &time[0][0];
    const auto positionOf = [ringSize] (long long end, int n)
    {
        const long long start = (end - n + 1) % ringSize;
        return (int) (start < 0 ? start + ringSize : start);
    };
    if (mix.on && b != nullptr)
    {
        // Each channel's own part and the pair's mean, as the unmixed read-out recombines them.
        int own = positionOf (lastWrite - mix.ownShift, bins), mean = positionOf (lastWrite - mix.meanShift, bins);
        float* ma = mixed[0].data();
        float* mb = mixed[1].data();
        const float g = mix.own, s = mix.mean;
        for (int j = 0; j < bins;)
        {
            const int run = std::min ({bins - j, ringSize - own, ringSize - mean});
            for (int i = 0; i < run; ++i)
            {
                const float m = s * (0.5f * (a[mean + i] + b[mean + i]));
                ma[j + i] = g * a[own + i] + m;
                mb[j + i] = g * b[own + i] + m;
            }
            j += run;
            own = own + run == ringSize ? 0 : own + run;
            mean = mean + run == ringSize ? 0 : mean + run;
        }
        interleave (ma, mb, t, bins);
    }
    else
        for (int j = 0, pos = positionOf (lastWrite, bins); j < bins;)
        {
            const int run = std::min (bins - j, ringSize - pos);
            interleave (a + pos, b != nullptr ? b + pos : nullptr, t + 2 * j, run);
            j += run;
            pos = 0;
        }
    // Straight into the row where it is aligned as the plan's arrays were (always, but for rows a
    // heap smaller than a page gave out); otherwise by way of the plan's own output.
    auto* out = reinterpret_cast<fftwf_complex*> (row);
    if (fftwf_alignment_of (row) == fftwf_alignment_of (&freq[0][0]))
        fftwf_execute_dft (plans->complexForward[planIndex], time.get(), out);
    else
    {
        fftwf_execute_dft (plans->complexForward[planIndex], time.get(), freq.get());
        std::copy_n (&freq[0][0], 2 * bins, row);
    }
}

float* PairedFir::rowOf (Pair& pair, int row) const noexcept
{
    return pair.rows.data() + (size_t) row * 2 * (size_t) bins;
}

void PairedFir::nextTail (Pair& pair) noexcept
{
    // Partition k of the filter meets the input spectrum k - 1 partitions before the newest.
    const int depth = partitions - 1;
    for (int k = 1; k < partitions; ++k)
    {
        int row = pair.newest - (k - 1);
        if (row < 0)
            row += depth;
        rowRe[(size_t) k - 1] = rowOf (pair, row);
    }
    TailSum t {rowRe.data(), depth, {}, {}, {}, {}, 1, bins};
    t.sRe[0] = spectrumRe.data() + bins;
    t.sIm[0] = spectrumIm.data() + bins;
    t.outRe[0] = pair.tailRe.data();
    t.outIm[0] = pair.tailIm.data();
    tailSum (t);
}

void PairedFir::rebuild (int p, const float* a, const float* b, int ringSize, int newestWrite,
                         long long newestTime) noexcept
{
    if (length == 0 || p < 0 || p >= (int) pairs.size())
        return;
    Pair& pair = *pairs[(size_t) p];
    // The partitions before the one the next output falls in, oldest first, then that one's tail.
    const int P = partition, depth = partitions - 1;
    const long long next = newestTime + 1;
    const long long lastEnd = next - (next & (P - 1)) - 1;
    for (int k = depth - 1, row = 0; k >= 0; --k, ++row)
    {
        const long long end = lastEnd - (long long) k * P;
        transformInput (a, b, ringSize, (long long) newestWrite - (newestTime - end), rowOf (pair, row));
    }
    pair.newest = depth > 0 ? depth - 1 : 0;
    if (depth > 0)
        nextTail (pair);
    pair.readyPartition = noPartition;
}

void PairedFir::wholePartition (Pair& pair, const float* a, const float* b, int ringSize, long long lastWrite) noexcept
{
    const int depth = partitions - 1;
    if (depth > 0)
        pair.newest = pair.newest + 1 >= depth ? 0 : pair.newest + 1;
    float* x = rowOf (pair, depth > 0 ? pair.newest : 0); // a single partition has no tail: row 0 is free
    transformInput (a, b, ringSize, lastWrite, x);
    headInto (depth > 0 ? pair.tailRe.data() : nullptr, depth > 0 ? pair.tailIm.data() : nullptr, x, spectrumRe.data(),
              spectrumIm.data(), &freq[0][0], bins);
    fftwf_execute_dft (plans->complexBackward[planIndex], freq.get(), pair.output.get());
    if (depth > 0)
        nextTail (pair);
}

void PairedFir::process (int p, const float* a, const float* b, int ringSize, int firstWrite, long long firstTime,
                         int count, float* outA, float* outB) noexcept
{
    Outputs out {outA, outB};
    process (p, a, b, ringSize, firstWrite, firstTime, count, out);
}

void PairedFir::process (int p, const float* a, const float* b, int ringSize, int firstWrite, long long firstTime,
                         int count, Outputs& out) noexcept
{
    if (length == 0 || p < 0 || p >= (int) pairs.size())
        return;
    float* const outA = out.a;
    float* const outB = out.b;
    const bool scaled = ! (out.gainA == 1.0f && out.gainB == 1.0f);
    Pair& pair = *pairs[(size_t) p];
    const int P = partition;
    for (int i = 0; i < count;)
    {
        const long long t = firstTime + i;
        const int phase = (int) (t & (P - 1));
        const int segment = std::min (count - i, P - phase);
        if (pair.readyPartition != t - phase)
        {
            // The partition's input is in the rings already (up to P - 1 samples ahead).
            wholePartition (pair, a, b, ringSize, (long long) firstWrite + i - phase + P - 1);
            pair.readyPartition = t - phase;
        }
        const fftwf_complex* y = pair.output.get() + P + phase;
        if (scaled)
            deinterleaveScaled (&y[0][0], outA + i, outB != nullptr ? outB + i : nullptr, segment, out.gainA, out.gainB);
        else
            deinterleave (&y[0][0], outA + i, outB != nullptr ? outB + i : nullptr, segment);
        i += segment;
        if (i == count)
        {
            out.lastA = y[segment - 1][0];
            out.lastB = y[segment - 1][1];
        }
    }
}
} // namespace vostrel
