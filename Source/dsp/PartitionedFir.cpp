#include "PartitionedFir.h"

#include "FftwWisdom.h"

#include <fftw3.h>

#if defined(__x86_64__) || defined(__i386__)
    #include <immintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    #define VOSTREL_X86 1
#else
    #define VOSTREL_X86 0
#endif

namespace vostrel
{
namespace
{
constexpr int smallestLog2 = 5, largestLog2 = 10;
constexpr int planCount = largestLog2 - smallestLog2 + 1;

struct FftwFree
{
    void operator() (void* p) const noexcept { fftwf_free (p); }
};
using FloatBuffer = std::unique_ptr<float[], FftwFree>;
using ComplexBuffer = std::unique_ptr<fftwf_complex[], FftwFree>;

FloatBuffer floats (int n)
{
    auto* p = fftwf_alloc_real ((size_t) n);
    std::memset (p, 0, sizeof (float) * (size_t) n);
    return FloatBuffer (p);
}

ComplexBuffer complexes (int n)
{
    auto* p = fftwf_alloc_complex ((size_t) n);
    std::memset (p, 0, sizeof (fftwf_complex) * (size_t) n);
    return ComplexBuffer (p);
}

int log2Of (int p) noexcept
{
    int l = 0;
    while ((1 << l) < p)
        ++l;
    return l;
}

/** Copies n ring samples starting at position `start` (any integer, taken modulo ringSize). */
void linearise (const float* ring, int ringSize, long long start, int n, float* dst) noexcept
{
    int pos = (int) (start % ringSize);
    if (pos < 0)
        pos += ringSize;
    while (n > 0)
    {
        const int run = std::min (n, ringSize - pos);
        std::memcpy (dst, ring + pos, sizeof (float) * (size_t) run);
        dst += run;
        n -= run;
        pos = 0;
    }
}

/** The outputs j0 ... count - 1 of the head below, one at a time. */
inline void headRemainder (const float* g, int taps, const float* x, int j0, int count, float* out) noexcept
{
    for (int j = j0; j < count; ++j)
    {
        float acc = 0.0f;
        const float* s = x + j + taps - 1;
        for (int n = 0; n < taps; ++n)
            acc += g[n] * s[-n];
        out[j] = acc;
    }
}

/** out[j] = sum over n < taps of g[n] x[j + taps - 1 - n], j < count: the head applied to count outputs
    at once, one tap at a time across a block of outputs held in registers, which vectorises without
    horizontal sums. */
template <int Block>
inline void headBlocks (const float* __restrict g, int taps, const float* __restrict x, int count,
                        float* __restrict out) noexcept
{
    int j0 = 0;
    for (; j0 + Block <= count; j0 += Block)
    {
        float acc[Block] = {};
        const float* src = x + j0 + taps - 1;
        for (int n = 0; n < taps; ++n)
        {
            const float gn = g[n];
            const float* s = src - n;
            for (int k = 0; k < Block; ++k)
                acc[k] += gn * s[k];
        }
        for (int k = 0; k < Block; ++k)
            out[j0 + k] = acc[k];
    }
    headRemainder (g, taps, x, j0, count, out);
}

void headPortable (const float* g, int taps, const float* x, int count, float* out) noexcept
{
    headBlocks<16> (g, taps, x, count, out);
}

void multiplyAddPortable (const float* __restrict aRe, const float* __restrict aIm, const float* __restrict bRe,
                          const float* __restrict bIm, float* __restrict accRe, float* __restrict accIm,
                          int bins) noexcept
{
    for (int k = 0; k < bins; ++k)
    {
        accRe[k] += aRe[k] * bRe[k] - aIm[k] * bIm[k];
        accIm[k] += aRe[k] * bIm[k] + aIm[k] * bRe[k];
    }
}

/** The partitions behind the newest, summed for each filter: out_f = sum over r of X[r] S_f[r], the
    products added in the order of r. One pass over the input spectra for all filters, with the sums
    held in registers across the rows instead of loaded and stored for every row. */
struct TailSum
{
    const float* const* xRe; // input spectrum of row r (the partition r + 1 behind the newest)
    const float* const* xIm;
    int rows;
    const float* sRe[PartitionedFir::maxFilters]; // filter f's spectrum for row 0; row r lies r * bins further
    const float* sIm[PartitionedFir::maxFilters];
    float* outRe[PartitionedFir::maxFilters];
    float* outIm[PartitionedFir::maxFilters];
    int filters;
    int bins;
};

/** freq[b] = tail[b] + x[b] s[b] (the tail absent for a filter of one partition), interleaved as
    the inverse transform takes it: the head's product and the copy into the transform in one pass. */
inline void headIntoPortable (const float* __restrict tRe, const float* __restrict tIm, const float* __restrict xRe,
                              const float* __restrict xIm, const float* __restrict sRe, const float* __restrict sIm,
                              float* __restrict freq, int bins) noexcept
{
    for (int b = 0; b < bins; ++b)
    {
        const float re = xRe[b] * sRe[b] - xIm[b] * sIm[b];
        const float im = xRe[b] * sIm[b] + xIm[b] * sRe[b];
        freq[2 * b] = tRe != nullptr ? tRe[b] + re : re;
        freq[2 * b + 1] = tIm != nullptr ? tIm[b] + im : im;
    }
}

void tailSumPortable (const TailSum& t) noexcept
{
    for (int f = 0; f < t.filters; ++f)
    {
        std::fill_n (t.outRe[f], t.bins, 0.0f);
        std::fill_n (t.outIm[f], t.bins, 0.0f);
        for (int r = 0; r < t.rows; ++r)
            multiplyAddPortable (t.xRe[r], t.xIm[r], t.sRe[f] + (size_t) r * (size_t) t.bins,
                                 t.sIm[f] + (size_t) r * (size_t) t.bins, t.outRe[f], t.outIm[f], t.bins);
    }
}

#if VOSTREL_X86
/** Row by row, each row's input spectrum read once for all filters: long contiguous streams, which
    the prefetchers follow, with the sums (a few kilobytes) staying in the first-level cache. The
    first row sets the sums, the others add to them, in the order of the rows. */
template <int Filters>
__attribute__ ((target ("avx2,fma"))) void tailSumAvx2Of (const TailSum& t) noexcept
{
    const int bins = t.bins, vectors = bins / 8 * 8;
    for (int r = 0; r < t.rows; ++r)
    {
        const float* xRe = t.xRe[r];
        const float* xIm = t.xIm[r];
        const size_t row = (size_t) r * (size_t) bins;
        for (int f = 0; f < Filters; ++f)
        {
            const float* sRe = t.sRe[f] + row;
            const float* sIm = t.sIm[f] + row;
            float* outRe = t.outRe[f];
            float* outIm = t.outIm[f];
            int b = 0;
            for (; b < vectors; b += 8)
            {
                const __m256 xr = _mm256_loadu_ps (xRe + b), xi = _mm256_loadu_ps (xIm + b);
                const __m256 sr = _mm256_loadu_ps (sRe + b), si = _mm256_loadu_ps (sIm + b);
                __m256 re = _mm256_fmsub_ps (xr, sr, _mm256_mul_ps (xi, si));
                __m256 im = _mm256_fmadd_ps (xr, si, _mm256_mul_ps (xi, sr));
                if (r > 0)
                {
                    re = _mm256_add_ps (_mm256_loadu_ps (outRe + b), re);
                    im = _mm256_add_ps (_mm256_loadu_ps (outIm + b), im);
                }
                _mm256_storeu_ps (outRe + b, re);
                _mm256_storeu_ps (outIm + b, im);
            }
            for (; b < bins; ++b)
            {
                const float re = xRe[b] * sRe[b] - xIm[b] * sIm[b];
                const float im = xRe[b] * sIm[b] + xIm[b] * sRe[b];
                outRe[b] = r > 0 ? outRe[b] + re : re;
                outIm[b] = r > 0 ? outIm[b] + im : im;
            }
        }
    }
    if (t.rows == 0)
        for (int f = 0; f < Filters; ++f)
        {
            std::fill_n (t.outRe[f], bins, 0.0f);
            std::fill_n (t.outIm[f], bins, 0.0f);
        }
}

void tailSumAvx2 (const TailSum& t) noexcept
{
    if (t.filters == 2)
        tailSumAvx2Of<2> (t);
    else
        tailSumAvx2Of<1> (t);
}

__attribute__ ((target ("avx2,fma"))) void headIntoAvx2 (const float* tRe, const float* tIm, const float* xRe,
                                                         const float* xIm, const float* sRe, const float* sIm,
                                                         float* freq, int bins) noexcept
{
    headIntoPortable (tRe, tIm, xRe, xIm, sRe, sIm, freq, bins);
}

/** The head with 32 outputs in four registers: one broadcast, four loads and four multiply-adds
    per tap, nothing stored until the block is done. */
__attribute__ ((target ("avx2,fma"))) void headAvx2 (const float* g, int taps, const float* x, int count,
                                                     float* out) noexcept
{
    int j0 = 0;
    for (; j0 + 32 <= count; j0 += 32)
    {
        __m256 a0 = _mm256_setzero_ps(), a1 = _mm256_setzero_ps();
        __m256 a2 = _mm256_setzero_ps(), a3 = _mm256_setzero_ps();
        const float* src = x + j0 + taps - 1;
        for (int n = 0; n < taps; ++n)
        {
            const __m256 gn = _mm256_broadcast_ss (g + n);
            const float* s = src - n;
            a0 = _mm256_fmadd_ps (gn, _mm256_loadu_ps (s), a0);
            a1 = _mm256_fmadd_ps (gn, _mm256_loadu_ps (s + 8), a1);
            a2 = _mm256_fmadd_ps (gn, _mm256_loadu_ps (s + 16), a2);
            a3 = _mm256_fmadd_ps (gn, _mm256_loadu_ps (s + 24), a3);
        }
        _mm256_storeu_ps (out + j0, a0);
        _mm256_storeu_ps (out + j0 + 8, a1);
        _mm256_storeu_ps (out + j0 + 16, a2);
        _mm256_storeu_ps (out + j0 + 24, a3);
    }
    for (; j0 + 8 <= count; j0 += 8)
    {
        __m256 a = _mm256_setzero_ps();
        const float* src = x + j0 + taps - 1;
        for (int n = 0; n < taps; ++n)
            a = _mm256_fmadd_ps (_mm256_broadcast_ss (g + n), _mm256_loadu_ps (src - n), a);
        _mm256_storeu_ps (out + j0, a);
    }
    headRemainder (g, taps, x, j0, count, out);
}

bool hasAvx2Fma() noexcept
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
}
#endif

using HeadKernel = void (*) (const float*, int, const float*, int, float*) noexcept;

#if VOSTREL_X86
const bool avx2 = hasAvx2Fma();
const HeadKernel headSegment = avx2 ? &headAvx2 : &headPortable;
void (*const tailSum) (const TailSum&) noexcept = avx2 ? &tailSumAvx2 : &tailSumPortable;
void (*const headInto) (const float*, const float*, const float*, const float*, const float*, const float*, float*,
                        int) noexcept = avx2 ? &headIntoAvx2 : &headIntoPortable;
#else
const HeadKernel headSegment = &headPortable;
void (*const tailSum) (const TailSum&) noexcept = &tailSumPortable;
void (*const headInto) (const float*, const float*, const float*, const float*, const float*, const float*, float*,
                        int) noexcept = &headIntoPortable;
#endif

} // namespace

/** One r2c and one c2r plan per partition length, shared by every instance, made once on the first
    allocation (message thread). The plans come from the wisdom kept with the sources, measured
    once: planning by timing at run time could pick other plans in another process, which round
    differently, and the same render would not give the same bytes twice. Where the kept plans
    cannot run (another FFTW, a CPU without their instructions), estimated plans stand in, about
    a quarter slower. FFTW's planner is one per process and not thread-safe by itself, so it is made
    safe first: a host or another plug-in may plan on another thread. */
struct PartitionedFir::Plans
{
    Plans()
    {
        fftwf_make_planner_thread_safe();
        fftwf_import_wisdom_from_string (fftwWisdom);
        auto time = floats (2 * longestPartition);
        auto freq = complexes (longestPartition + 1);
        for (int i = 0; i < planCount; ++i)
        {
            const int n = 2 << (i + smallestLog2);
            const auto plan = [&] (unsigned flags, auto&& make)
            {
                if (fftwf_plan p = make (flags | FFTW_PATIENT | FFTW_WISDOM_ONLY))
                    return p;
                return make (flags | FFTW_ESTIMATE);
            };
            forward[i] = plan (FFTW_DESTROY_INPUT, [&] (unsigned f)
                               { return fftwf_plan_dft_r2c_1d (n, time.get(), freq.get(), f); });
            inverse[i] = plan (0u, [&] (unsigned f) { return fftwf_plan_dft_c2r_1d (n, freq.get(), time.get(), f); });
        }
    }

    static const Plans& shared()
    {
        static const Plans plans;
        return plans;
    }

    fftwf_plan forward[planCount] {}, inverse[planCount] {};
};

namespace
{
constexpr long long noPartition = -1;
}

struct PartitionedFir::Channel
{
    std::vector<float> re, im;                      // input spectra of the last completed partitions, a ring
    std::vector<float> tailRe[maxFilters], tailIm[maxFilters]; // each tail's spectrum for the current partition
    std::vector<float> tailTime[maxFilters];        // the same in time, taken when a partial run needs it
    FloatBuffer ahead[maxFilters];                  // looking ahead: the inverse transform of a whole
                                                    // partition, whose second half is its output
    long long readyPartition = noPartition;         // the partition `ahead` holds
    int newest = 0;
    bool tailTimeValid = false;
};

struct PartitionedFir::Scratch
{
    explicit Scratch (int P)
        : time (floats (2 * P)), freq (complexes (P + 1)), accRe ((size_t) P + 1), accIm ((size_t) P + 1),
          head ((size_t) 2 * P), partition (P)
    {
    }
    FloatBuffer time;
    ComplexBuffer freq;
    std::vector<float> accRe, accIm, head;
    int partition;
};

PartitionedFir::PartitionedFir() = default;
PartitionedFir::~PartitionedFir() = default;

void PartitionedFir::allocate (int numChannels, int longestH, int numFilters, int hostBlock, bool lookAhead)
{
    capacityFilters = std::clamp (numFilters, 1, maxFilters);
    filters = 1;
    plans = &Plans::shared();
    // Partitions never exceed the host's block unless they look ahead; the direct form uses the
    // head buffer up to 128 taps.
    partitionRoom = 128;
    while (partitionRoom < longestPartition && partitionRoom * 2 <= hostBlock)
        partitionRoom *= 2;
    aheadRoom = lookAhead ? longestPartition : 0;
    const int room = std::max (partitionRoom, aheadRoom);
    if (scratch == nullptr || scratch->partition != room)
        scratch = std::make_unique<Scratch> (room);

    capacityTaps = 2 * std::max (longestH, 0) + 1;
    // Partitions x row stride for every partition length and every filter length up to the capacity.
    capacityBins = 0;
    for (int P = shortestPartition; P <= room; P *= 2)
        capacityBins = std::max (capacityBins, ((capacityTaps + P - 1) / P + 1) * rowStride (P));
    // One row pointer per partition behind the newest: partitions <= bins / (P + 1), P >= 32.
    rowRe.assign ((size_t) capacityBins / (shortestPartition + 1) + 2, nullptr);
    rowIm.assign (rowRe.size(), nullptr);
    for (int f = 0; f < maxFilters; ++f)
    {
        const size_t taken = f < capacityFilters ? 1 : 0;
        taps[f].assign (taken * (size_t) capacityTaps, 0.0f);
        spectraRe[f].assign (taken * (size_t) capacityBins, 0.0f);
        spectraIm[f].assign (taken * (size_t) capacityBins, 0.0f);
    }
    channels.clear();
    for (int c = 0; c < numChannels; ++c)
    {
        auto ch = std::make_unique<Channel>();
        ch->re.assign ((size_t) capacityBins, 0.0f);
        ch->im.assign ((size_t) capacityBins, 0.0f);
        for (int f = 0; f < capacityFilters; ++f)
        {
            ch->tailRe[f].assign ((size_t) rowStride (room), 0.0f);
            ch->tailIm[f].assign ((size_t) rowStride (room), 0.0f);
            ch->tailTime[f].assign ((size_t) room, 0.0f);
            if (lookAhead)
                ch->ahead[f] = floats (2 * room);
        }
        channels.push_back (std::move (ch));
    }
    channelCount = numChannels;
    length = 0;
}

bool PartitionedFir::setFilters (const float* const* h, int count, int H, int hostBlock) noexcept
{
    length = 0;
    if (H <= 0 || plans == nullptr)
        return H <= 0;
    const int L = 2 * H + 1;
    if (L > capacityTaps || count < 1 || count > capacityFilters)
        return false;
    for (int f = 0; f < count; ++f)
        for (int n = 0; n < L; ++n)
            taps[f][(size_t) n] = h[f][std::abs (n - H)];
    return takeTaps (count, L, hostBlock, 0);
}

bool PartitionedFir::setTaps (const float* const* g, int count, int L, int hostBlock, int ahead) noexcept
{
    length = 0;
    if (L <= 0 || plans == nullptr)
        return L <= 0;
    if (L > capacityTaps || count < 1 || count > capacityFilters)
        return false;
    for (int f = 0; f < count; ++f)
        std::copy_n (g[f], L, taps[f].begin());
    return takeTaps (count, L, hostBlock, ahead);
}

bool PartitionedFir::takeTaps (int count, int L, int hostBlock, int ahead) noexcept
{
    // Short filters run directly. Longer ones take partitions as long as the host's blocks allow
    // (whole partitions inside a block go through the FFT alone), and at most half the filter,
    // which measured a little faster than one partition holding it all.
    int P = shortestPartition;
    if (L <= longestDirect)
    {
        direct = true;
        while (P < L)
            P *= 2;
    }
    else
    {
        direct = false;
        while (P < partitionRoom && P * 2 <= hostBlock && 2 * P < L)
            P *= 2;
        // Input known far enough ahead completes longer partitions before they are due.
        while (P < aheadRoom && 2 * P <= ahead + 1 && 2 * P < L)
            P *= 2;
    }
    lookingAhead = ! direct && ahead >= P - 1;
    const int K = direct ? 1 : (L + P - 1) / P;
    if (K * rowStride (P) > capacityBins)
        return false;

    filters = count;
    partition = P;
    stride = rowStride (P);
    log2Partition = log2Of (P);
    partitions = K;
    headLength = std::min (P, L);
    length = L;
    if (direct)
        return true;

    // Partition spectra: taps kP ... kP + P - 1 zero-padded to 2P, with the inverse transform's
    // 1 / 2P folded in.
    float* time = scratch->time.get();
    fftwf_complex* freq = scratch->freq.get();
    const float scale = 1.0f / (float) (2 * P);
    for (int f = 0; f < count; ++f)
        for (int k = 0; k < K; ++k)
        {
            std::fill (time, time + 2 * P, 0.0f);
            const int from = k * P, to = std::min (L, from + P);
            for (int n = from; n < to; ++n)
                time[n - from] = taps[f][(size_t) n] * scale;
            fftwf_execute_dft_r2c (plans->forward[log2Partition - smallestLog2], time, freq);
            float* re = spectraRe[f].data() + (size_t) k * stride;
            float* im = spectraIm[f].data() + (size_t) k * stride;
            for (int b = 0; b <= P; ++b)
            {
                re[b] = freq[b][0];
                im[b] = freq[b][1];
            }
            // Zero beyond the last bin: the tail sums run over whole rows of vectors.
            std::fill (re + P + 1, re + stride, 0.0f);
            std::fill (im + P + 1, im + stride, 0.0f);
        }
    return true;
}

int PartitionedFir::reach() const noexcept
{
    if (length == 0)
        return 0;
    return std::max (headLength - 1, direct ? 0 : 2 * partition - 1);
}

void PartitionedFir::spectrumOf (const float* ring, int ringSize, long long newestWrite, float* re, float* im) noexcept
{
    const int P = partition;
    float* time = scratch->time.get();
    fftwf_complex* freq = scratch->freq.get();
    linearise (ring, ringSize, newestWrite - 2 * P + 1, 2 * P, time);
    fftwf_execute_dft_r2c (plans->forward[log2Partition - smallestLog2], time, freq);
    for (int b = 0; b <= P; ++b)
    {
        re[b] = freq[b][0];
        im[b] = freq[b][1];
    }
}

void PartitionedFir::inverse (const float* re, const float* im, float* out) noexcept
{
    const int P = partition;
    fftwf_complex* freq = scratch->freq.get();
    for (int b = 0; b <= P; ++b)
    {
        freq[b][0] = re[b];
        freq[b][1] = im[b];
    }
    inverseOfFreq (out);
}

void PartitionedFir::inverseOfFreq (float* out) noexcept
{
    const int P = partition;
    float* time = scratch->time.get();
    fftwf_execute_dft_c2r (plans->inverse[log2Partition - smallestLog2], scratch->freq.get(), time);
    // Overlap-save: the second half is the linear convolution.
    std::copy (time + P, time + 2 * P, out);
}

void PartitionedFir::nextTail (Channel& ch) noexcept
{
    // The next partition's tail: partition k of the filter meets the input spectrum k - 1
    // partitions before the newest.
    const int bins = stride, depth = partitions - 1;
    const float** xRe = rowRe.data();
    const float** xIm = rowIm.data();
    for (int k = 1; k < partitions; ++k)
    {
        int row = ch.newest - (k - 1);
        if (row < 0)
            row += depth;
        xRe[k - 1] = ch.re.data() + (size_t) row * bins;
        xIm[k - 1] = ch.im.data() + (size_t) row * bins;
    }
    TailSum t {xRe, xIm, partitions - 1, {}, {}, {}, {}, filters, bins};
    for (int f = 0; f < filters; ++f)
    {
        t.sRe[f] = spectraRe[f].data() + (size_t) bins;
        t.sIm[f] = spectraIm[f].data() + (size_t) bins;
        t.outRe[f] = ch.tailRe[f].data();
        t.outIm[f] = ch.tailIm[f].data();
    }
    tailSum (t);
    ch.tailTimeValid = false;
}

void PartitionedFir::pushSpectrum (Channel& ch, const float* ring, int ringSize, long long newestWrite) noexcept
{
    const int bins = stride, depth = partitions - 1;
    if (depth < 1)
        return;
    ch.newest = ch.newest + 1 >= depth ? 0 : ch.newest + 1;
    spectrumOf (ring, ringSize, newestWrite, ch.re.data() + (size_t) ch.newest * bins,
                ch.im.data() + (size_t) ch.newest * bins);
}

void PartitionedFir::rebuild (int c, const float* ring, int ringSize, int newestWrite, long long newestTime) noexcept
{
    if (length == 0 || direct || c < 0 || c >= channelCount)
        return;
    Channel& ch = *channels[(size_t) c];
    const int P = partition, bins = stride, depth = partitions - 1;
    // The partitions that ended last, oldest first, then the tail of the current one.
    const long long next = newestTime + 1;
    const int phase = (int) (next & (P - 1));
    const long long lastEnd = next - phase - 1;
    for (int k = depth - 1, row = 0; k >= 0; --k, ++row)
    {
        const long long end = lastEnd - (long long) k * P;
        spectrumOf (ring, ringSize, (long long) newestWrite - (newestTime - end), ch.re.data() + (size_t) row * bins,
                    ch.im.data() + (size_t) row * bins);
    }
    ch.newest = depth - 1;
    nextTail (ch);
    ch.readyPartition = noPartition;
}

void PartitionedFir::wholePartitionInto (Channel& ch, const float* ring, int ringSize, long long lastWrite,
                                         float* const* outputs, bool wholeTransforms) noexcept
{
    float* xRe = scratch->accRe.data();
    float* xIm = scratch->accIm.data();
    const bool tail = partitions > 1;
    if (tail)
    {
        pushSpectrum (ch, ring, ringSize, lastWrite);
        xRe = ch.re.data() + (size_t) ch.newest * stride;
        xIm = ch.im.data() + (size_t) ch.newest * stride;
    }
    else
    {
        spectrumOf (ring, ringSize, lastWrite, xRe, xIm);
    }
    for (int f = 0; f < filters; ++f)
    {
        // The tail's spectrum plus the head's, straight into the inverse transform.
        headInto (tail ? ch.tailRe[f].data() : nullptr, tail ? ch.tailIm[f].data() : nullptr, xRe, xIm,
                  spectraRe[f].data(), spectraIm[f].data(), &scratch->freq[0][0], partition + 1);
        if (wholeTransforms) // 2P aligned samples: the transform writes there itself
            fftwf_execute_dft_c2r (plans->inverse[log2Partition - smallestLog2], scratch->freq.get(), outputs[f]);
        else
            inverseOfFreq (outputs[f]);
    }
    if (tail)
        nextTail (ch);
}

void PartitionedFir::process (int c, const float* ring, int ringSize, int firstWrite, long long firstTime, int count,
                              float* const* conv) noexcept
{
    if (length == 0 || c < 0 || c >= channelCount)
        return;
    Channel& ch = *channels[(size_t) c];
    const int P = partition;
    const int headTaps = headLength;
    float* lin = scratch->head.data();

    for (int i = 0; i < count;)
    {
        const long long t = firstTime + i;
        const long long write = (long long) firstWrite + i; // ring position of time t, before wrapping
        if (direct)
        {
            const int segment = std::min (count - i, 2 * partitionRoom - (headTaps - 1));
            linearise (ring, ringSize, write - (headTaps - 1), headTaps - 1 + segment, lin);
            for (int f = 0; f < filters; ++f)
                headSegment (taps[f].data(), headTaps, lin, segment, conv[f] + i);
            i += segment;
            continue;
        }

        const int phase = (int) (t & (P - 1));
        const int segment = std::min (count - i, P - phase);
        const long long last = write + segment - 1;
        if (lookingAhead)
        {
            // The partition's input is in the ring already: all of it through the FFT on its first
            // output, the rest handed out from there.
            if (ch.readyPartition != t - phase)
            {
                float* const outputs[maxFilters] = {ch.ahead[0].get(), ch.ahead[1].get()};
                wholePartitionInto (ch, ring, ringSize, write - phase + P - 1, outputs, true);
                ch.readyPartition = t - phase;
            }
            for (int f = 0; f < filters; ++f)
                std::copy_n (ch.ahead[f].get() + P + phase, segment, conv[f] + i);
        }
        else if (segment == P)
        {
            // A whole partition: its own input is known, so the head goes through the FFT too.
            float* const outputs[maxFilters] = {conv[0] + i, filters > 1 ? conv[1] + i : nullptr};
            wholePartitionInto (ch, ring, ringSize, last, outputs, false);
        }
        else
        {
            // Part of a partition: the head directly, the tail from its spectrum.
            linearise (ring, ringSize, write - (headTaps - 1), headTaps - 1 + segment, lin);
            for (int f = 0; f < filters; ++f)
                headSegment (taps[f].data(), headTaps, lin, segment, conv[f] + i);
            if (partitions > 1)
            {
                if (! ch.tailTimeValid)
                {
                    for (int f = 0; f < filters; ++f)
                        inverse (ch.tailRe[f].data(), ch.tailIm[f].data(), ch.tailTime[f].data());
                    ch.tailTimeValid = true;
                }
                for (int f = 0; f < filters; ++f)
                {
                    const float* tail = ch.tailTime[f].data() + phase;
                    float* out = conv[f] + i;
                    for (int j = 0; j < segment; ++j)
                        out[j] += tail[j];
                }
                if (phase + segment == P)
                {
                    pushSpectrum (ch, ring, ringSize, last);
                    nextTail (ch);
                }
            }
        }
        i += segment;
    }
}

int PartitionedFir::partitionLength() const noexcept
{
    return length > 0 && ! direct ? partition : 1;
}
} // namespace vostrel
