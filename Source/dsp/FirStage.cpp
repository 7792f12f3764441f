#include "FirStage.h"

#if defined(__x86_64__) || defined(__i386__)
    #define VOSTREL_FIR_X86 1
    #include <immintrin.h>
#else
    #define VOSTREL_FIR_X86 0
#endif

namespace vostrel
{
namespace
{
/** Taps whose samples lie contiguously on both sides: left[-i] and right[i] for i = 0 ... n - 1. */
struct Segment
{
    const float* left;
    const float* right;
    const float* h;
    int n;
};

/** Splits taps 1 ... H at the ring wrap. Because 2H < ringSize at most one side wraps, so there are
    at most two segments, and no position check is left inside the tap loops. */
inline int splitAtWrap (const float* x, const float* h, int H, int m, int ringSize, Segment (&seg)[2]) noexcept
{
    const int leftWrap = m + 1;         // first tap whose left sample is at the ring's end
    const int rightWrap = ringSize - m; // first tap whose right sample is at the ring's start
    int count = 0;
    const auto add = [&] (int k0, int k1, int leftIndex, int rightIndex)
    {
        if (k1 > k0)
            seg[count++] = {x + leftIndex, x + rightIndex, h + k0, k1 - k0};
    };
    if (leftWrap <= H)
    {
        add (1, leftWrap, m - 1, m + 1);
        add (leftWrap, H + 1, m + ringSize - leftWrap, m + leftWrap);
    }
    else if (rightWrap <= H)
    {
        add (1, rightWrap, m - 1, m + 1);
        add (rightWrap, H + 1, m - rightWrap, m + rightWrap - ringSize);
    }
    else
    {
        add (1, H + 1, m - 1, m + 1);
    }
    return count;
}

float convolveScalar (const float* x, const float* h, int H, int m, int ringSize) noexcept
{
    return firConvolveShort (x, h, H, m, ringSize);
}

/** Eight independent partial sums: without reassociation the compiler can still turn the inner loop
    into vector operations (two SSE registers on a plain x86-64 build). */
float convolvePortable (const float* x, const float* h, int H, int m, int ringSize) noexcept
{
    Segment seg[2];
    const int count = splitAtWrap (x, h, H, m, ringSize, seg);
    float lanes[8] = {};
    float tail = 0.0f;
    for (int s = 0; s < count; ++s)
    {
        const float* left = seg[s].left;
        const float* right = seg[s].right;
        const float* taps = seg[s].h;
        const int n = seg[s].n;
        int i = 0;
        for (; i + 8 <= n; i += 8)
            for (int j = 0; j < 8; ++j)
                lanes[j] += (left[-(i + j)] + right[i + j]) * taps[i + j];
        for (; i < n; ++i)
            tail += (left[-i] + right[i]) * taps[i];
    }
    const float sum = ((lanes[0] + lanes[4]) + (lanes[2] + lanes[6])) + ((lanes[1] + lanes[5]) + (lanes[3] + lanes[7]));
    return h[0] * x[m] + (sum + tail);
}

#if VOSTREL_FIR_X86
// Eight lanes on, eight off, eight on: a load at (8 - r) enables the first r lanes, at (8 + r) the last r.
alignas (64) const int maskRamp[24] = {-1, -1, -1, -1, -1, -1, -1, -1, 0,  0,  0,  0,
                                       0,  0,  0,  0,  -1, -1, -1, -1, -1, -1, -1, -1};

/** Pair sums for taps i ... i + 7: the left samples left[-i - 7] ... left[-i] come in reverse order. */
__attribute__ ((target ("avx2,fma"), always_inline)) inline __m256 foldedPair (const float* left, const float* right,
                                                                              int i, __m256i reverse) noexcept
{
    const __m256 l = _mm256_permutevar8x32_ps (_mm256_loadu_ps (left - i - 7), reverse);
    return _mm256_add_ps (l, _mm256_loadu_ps (right + i));
}

__attribute__ ((target ("avx2,fma"))) float convolveAvx2 (const float* x, const float* h, int H, int m,
                                                          int ringSize) noexcept
{
    Segment seg[2];
    const int count = splitAtWrap (x, h, H, m, ringSize, seg);
    const __m256i reverse = _mm256_setr_epi32 (7, 6, 5, 4, 3, 2, 1, 0);
    // Four accumulators hide the FMA latency on the long filters.
    __m256 a0 = _mm256_setzero_ps(), a1 = _mm256_setzero_ps();
    __m256 a2 = _mm256_setzero_ps(), a3 = _mm256_setzero_ps();

    for (int s = 0; s < count; ++s)
    {
        const float* left = seg[s].left;
        const float* right = seg[s].right;
        const float* taps = seg[s].h;
        const int n = seg[s].n;
        int i = 0;
        for (; i + 32 <= n; i += 32)
        {
            a0 = _mm256_fmadd_ps (foldedPair (left, right, i, reverse), _mm256_loadu_ps (taps + i), a0);
            a1 = _mm256_fmadd_ps (foldedPair (left, right, i + 8, reverse), _mm256_loadu_ps (taps + i + 8), a1);
            a2 = _mm256_fmadd_ps (foldedPair (left, right, i + 16, reverse), _mm256_loadu_ps (taps + i + 16), a2);
            a3 = _mm256_fmadd_ps (foldedPair (left, right, i + 24, reverse), _mm256_loadu_ps (taps + i + 24), a3);
        }
        for (; i + 8 <= n; i += 8)
            a1 = _mm256_fmadd_ps (foldedPair (left, right, i, reverse), _mm256_loadu_ps (taps + i), a1);
        if (const int r = n - i; r > 0)
        {
            // The last r < 8 taps through masked loads, which touch no memory in the masked lanes:
            // a scalar tail would be a chain of dependent additions as long as the vector loop.
            const __m256i first = _mm256_loadu_si256 ((const __m256i*) (maskRamp + 8 - r));
            const __m256i last = _mm256_loadu_si256 ((const __m256i*) (maskRamp + 8 + r));
            const __m256 l = _mm256_permutevar8x32_ps (_mm256_maskload_ps (left - i - 7, last), reverse);
            const __m256 sum = _mm256_add_ps (l, _mm256_maskload_ps (right + i, first));
            a2 = _mm256_fmadd_ps (sum, _mm256_maskload_ps (taps + i, first), a2);
        }
    }

    const __m256 v = _mm256_add_ps (_mm256_add_ps (a0, a1), _mm256_add_ps (a2, a3));
    __m128 q = _mm_add_ps (_mm256_castps256_ps128 (v), _mm256_extractf128_ps (v, 1));
    q = _mm_add_ps (q, _mm_movehl_ps (q, q));
    q = _mm_add_ss (q, _mm_shuffle_ps (q, q, 1));
    return h[0] * x[m] + _mm_cvtss_f32 (q);
}

bool cpuHasAvx2Fma() noexcept
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
}
#endif

FirConvolution fastest() noexcept
{
    if (auto* f = firConvolutionFor (FirConvolutionPath::avx2))
        return f;
    return &convolvePortable;
}
} // namespace

namespace detail
{
// Starts on the portable path (constant initialisation) and moves to the fastest one at load time.
std::atomic<FirConvolution> activeFirConvolution {&convolvePortable};
namespace
{
const bool firConvolutionResolved = (activeFirConvolution.store (fastest()), true);
}
} // namespace detail

FirConvolution firConvolutionFor (FirConvolutionPath path) noexcept
{
    switch (path)
    {
        case FirConvolutionPath::scalar:
            return &convolveScalar;
        case FirConvolutionPath::portable:
            return &convolvePortable;
        case FirConvolutionPath::avx2:
#if VOSTREL_FIR_X86
            return cpuHasAvx2Fma() ? &convolveAvx2 : nullptr;
#else
            return nullptr;
#endif
        case FirConvolutionPath::automatic:
            return fastest();
    }
    return nullptr;
}

bool setFirConvolutionPath (FirConvolutionPath path) noexcept
{
    const FirConvolution f = firConvolutionFor (path);
    if (f == nullptr)
        return false;
    detail::activeFirConvolution.store (f);
    return true;
}
} // namespace vostrel
