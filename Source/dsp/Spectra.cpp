/*
 * Holds the FFT buffers, plans and spectral kernels the partitioned convolutions share. Buffers
 * come zeroed from FFTW's aligned allocator, and FftPlans::shared builds one set of real and
 * complex plans per partition length from stored wisdom on first use. tailSum accumulates the
 * older partitions' products per filter, and headInto adds the newest partition's product into the
 * interleaved buffer the inverse transform reads. Both pick the AVX2 and FMA path from a CPU check
 * made once at load, or else run portable loops.
 */
#include "Spectra.h"

#include "FftwWisdom.h"

#if defined(__x86_64__) || defined(__i386__)
    #include <immintrin.h>
#endif

#include <algorithm>
#include <cstring>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    #define VOSTREL_SPECTRA_X86 1
#else
    #define VOSTREL_SPECTRA_X86 0
#endif

namespace vostrel::spectra
{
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
    // Smallest l with 2^l >= p: p = 32 gives 5, p = 48 rounds up to 6, and p <= 1 gives 0.
    int l = 0;
    while ((1 << l) < p)
        ++l;
    return l;
}

/** Copies n ring samples starting at position `start` (any integer, taken modulo ringSize). */
void linearise (const float* ring, int ringSize, long long start, int n, float* dst) noexcept
{
    // Example: start -3 with ringSize 8 gives -3 % 8 = -3, moved to 5; copying 6 samples then
    // takes positions 5 to 7 and wraps to 0 to 2.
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

namespace
{
void multiplyAddPortable (const float* __restrict a, const float* __restrict bRe,
                                     const float* __restrict bIm, float* __restrict accRe, float* __restrict accIm,
                                     int bins) noexcept
{
    for (int k = 0; k < bins; ++k)
    {
        const float aRe = a[2 * k], aIm = a[2 * k + 1];
        accRe[k] += aRe * bRe[k] - aIm * bIm[k];
        accIm[k] += aRe * bIm[k] + aIm * bRe[k];
    }
}

inline void headIntoPortable (const float* __restrict tRe, const float* __restrict tIm,
                                         const float* __restrict x, const float* __restrict sRe,
                                         const float* __restrict sIm, float* __restrict freq, int bins) noexcept
{
    for (int b = 0; b < bins; ++b)
    {
        const float xRe = x[2 * b], xIm = x[2 * b + 1];
        const float re = xRe * sRe[b] - xIm * sIm[b];
        const float im = xRe * sIm[b] + xIm * sRe[b];
        // Without a tail the product alone is written, so freq needs no clearing first.
        freq[2 * b] = tRe != nullptr ? tRe[b] + re : re;
        freq[2 * b + 1] = tIm != nullptr ? tIm[b] + im : im;
    }
}

void tailSumPortable (const TailSum& t) noexcept
{
    for (int f = 0; f < t.filters; ++f)
    {
        // Sums are cleared first, then every row is added in the order of r.
        std::fill_n (t.outRe[f], t.bins, 0.0f);
        std::fill_n (t.outIm[f], t.bins, 0.0f);
        for (int r = 0; r < t.rows; ++r)
            multiplyAddPortable (t.x[r], t.sRe[f] + (size_t) r * (size_t) t.bins, t.sIm[f] + (size_t) r * (size_t) t.bins,
                                 t.outRe[f], t.outIm[f], t.bins);
    }
}

#if VOSTREL_SPECTRA_X86
/** Row by row, each row's input spectrum read once for all filters: long contiguous streams, which
    the prefetchers follow, with the sums (a few kilobytes) staying in the first-level cache. The
    first row sets the sums, the others add to them, in the order of the rows. */
template <int Filters>
__attribute__ ((target ("avx2,fma"))) void tailSumAvx2Of (const TailSum& t) noexcept
{
    // vectors is bins rounded down to a multiple of eight: with P = 32 there are 33 bins, 32 of
    // them go through the vector loop and one through the scalar loop.
    const int bins = t.bins, vectors = bins / 8 * 8;
    for (int r = 0; r < t.rows; ++r)
    {
        const float* x = t.x[r];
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
                // Eight bins' real and imaginary parts apart, in order: the shuffles take each
                // 128-bit half's pairs, the permutation puts the 64-bit pieces back in order.
                const __m256 lo = _mm256_loadu_ps (x + 2 * b), hi = _mm256_loadu_ps (x + 2 * b + 8);
                // Example: lo holds r0 i0 r1 i1 | r2 i2 r3 i3 and hi bins 4 to 7; the shuffle
                // gives r0 r1 r4 r5 | r2 r3 r6 r7, and taking the 64-bit pieces 0, 2, 1, 3 yields
                // r0 to r7.
                const __m256 reParts = _mm256_shuffle_ps (lo, hi, _MM_SHUFFLE (2, 0, 2, 0));
                const __m256 imParts = _mm256_shuffle_ps (lo, hi, _MM_SHUFFLE (3, 1, 3, 1));
                const __m256 xr = _mm256_castpd_ps (_mm256_permute4x64_pd (_mm256_castps_pd (reParts), _MM_SHUFFLE (3, 1, 2, 0)));
                const __m256 xi = _mm256_castpd_ps (_mm256_permute4x64_pd (_mm256_castps_pd (imParts), _MM_SHUFFLE (3, 1, 2, 0)));
                const __m256 sr = _mm256_loadu_ps (sRe + b), si = _mm256_loadu_ps (sIm + b);
                __m256 re = _mm256_fmsub_ps (xr, sr, _mm256_mul_ps (xi, si));
                __m256 im = _mm256_fmadd_ps (xr, si, _mm256_mul_ps (xi, sr));
                // Row 0 stores its products instead of adding, so no clearing pass is needed; with
                // no rows nothing is stored, hence the zeroing after the loop.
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
                const float re = x[2 * b] * sRe[b] - x[2 * b + 1] * sIm[b];
                const float im = x[2 * b] * sIm[b] + x[2 * b + 1] * sRe[b];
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
    // Two filters run the two-filter instantiation; every other count runs the one-filter one.
    if (t.filters == 2)
        tailSumAvx2Of<2> (t);
    else
        tailSumAvx2Of<1> (t);
}

__attribute__ ((target ("avx2,fma"))) void headIntoAvx2 (const float* tRe, const float* tIm, const float* x,
                                                         const float* sRe, const float* sIm, float* freq,
                                                         int bins) noexcept
{
    // The portable loop, inside a function built for the avx2 and fma targets.
    headIntoPortable (tRe, tIm, x, sRe, sIm, freq, bins);
}

// Set once during static initialisation; both dispatchers read it afterwards.
const bool avx2 = cpuHasAvx2Fma();
#endif
} // namespace

bool cpuHasAvx2Fma() noexcept
{
#if VOSTREL_SPECTRA_X86
    // __builtin_cpu_init must run first because this is called during static initialisation,
    // possibly before the CPU data is filled in.
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
#else
    return false;
#endif
}

void tailSum (const TailSum& t) noexcept
{
#if VOSTREL_SPECTRA_X86
    if (avx2)
        return tailSumAvx2 (t);
#endif
    tailSumPortable (t);
}

void headInto (const float* tRe, const float* tIm, const float* x, const float* sRe, const float* sIm, float* freq,
               int bins) noexcept
{
#if VOSTREL_SPECTRA_X86
    if (avx2)
        return headIntoAvx2 (tRe, tIm, x, sRe, sIm, freq, bins);
#endif
    headIntoPortable (tRe, tIm, x, sRe, sIm, freq, bins);
}

FftPlans::FftPlans()
{
    // Made safe before any planning, the wisdom import included, so other threads in the process
    // can plan at the same time.
    fftwf_make_planner_thread_safe();
    fftwf_import_wisdom_from_string (fftwWisdom);
    constexpr int longest = 1 << largestLog2;
    // The buffers fit the longest transform, 2048 points; every plan is made on them, and they are
    // freed when the constructor returns, leaving only the plans.
    auto time = complexes (2 * longest);
    auto freq = complexes (2 * longest);
    // The real plans use the complex time buffer as floats, so real and complex plans share one
    // allocation and its alignment.
    float* real = &time[0][0];
    for (int i = 0; i < planCount; ++i)
    {
        // Transform length 2P: i = 0 gives 2 << 5 = 64 for P = 32, and i = 5 gives 2048 for P =
        // 1024.
        const int n = 2 << (i + smallestLog2);
        const auto plan = [&] (unsigned flags, auto&& make)
        {
            // FFTW_WISDOM_ONLY returns null unless the stored wisdom holds this plan; the
            // estimated plan then stands in.
            if (fftwf_plan p = make (flags | FFTW_PATIENT | FFTW_WISDOM_ONLY))
                return p;
            return make (flags | FFTW_ESTIMATE);
        };
        forward[i] = plan (FFTW_DESTROY_INPUT, [&] (unsigned f)
                           { return fftwf_plan_dft_r2c_1d (n, real, freq.get(), f); });
        inverse[i] = plan (0u, [&] (unsigned f) { return fftwf_plan_dft_c2r_1d (n, freq.get(), real, f); });
        complexForward[i] = plan (FFTW_DESTROY_INPUT, [&] (unsigned f)
                                  { return fftwf_plan_dft_1d (n, time.get(), freq.get(), FFTW_FORWARD, f); });
        complexBackward[i] = plan (0u, [&] (unsigned f)
                                   { return fftwf_plan_dft_1d (n, freq.get(), time.get(), FFTW_BACKWARD, f); });
    }
}

const FftPlans& FftPlans::shared()
{
    // A function-local static, built once on the first call; the language makes that
    // initialisation thread-safe.
    static const FftPlans plans;
    return plans;
}
} // namespace vostrel::spectra
