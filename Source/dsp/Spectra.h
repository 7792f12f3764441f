#pragma once

#include <fftw3.h>

#include <memory>

/** What the partitioned convolutions share: FFTW buffers and plans, ring reads, and the spectral
    multiply-add kernels (AVX2 where the CPU has it). */
namespace vostrel::spectra
{
constexpr int smallestLog2 = 5, largestLog2 = 10; // partitions of 32 ... 1024 samples
constexpr int planCount = largestLog2 - smallestLog2 + 1;

struct FftwFree
{
    void operator() (void* p) const noexcept { fftwf_free (p); }
};
using FloatBuffer = std::unique_ptr<float[], FftwFree>;
using ComplexBuffer = std::unique_ptr<fftwf_complex[], FftwFree>;

/** Zeroed buffers aligned as FFTW's plans expect (allocates). */
FloatBuffer floats (int n);
ComplexBuffer complexes (int n);

int log2Of (int p) noexcept;

/** Whether the CPU runs AVX2 and FMA (the faster kernels). */
bool cpuHasAvx2Fma() noexcept;

/** Copies n ring samples starting at position `start` (any integer, taken modulo ringSize). */
void linearise (const float* ring, int ringSize, long long start, int n, float* dst) noexcept;

/** Transforms of 2P points for every partition length P, shared by every instance and made once on
    first use (message thread): real forward and inverse, and complex forward and backward. The plans
    come from the wisdom kept with the sources, measured once: planning by timing at run time could
    pick other plans in another process, which round differently, and the same render would not
    give the same bytes twice. Where the kept plans cannot run (another FFTW, a CPU without their
    instructions), estimated plans stand in, about a quarter slower. FFTW's planner is one per
    process and not thread-safe by itself, so it is made safe first: a host or another plug-in may
    plan on another thread. */
struct FftPlans
{
    FftPlans();
    static const FftPlans& shared();

    fftwf_plan forward[planCount] {}, inverse[planCount] {};              // real, 2P points
    fftwf_plan complexForward[planCount] {}, complexBackward[planCount] {}; // complex, 2P points
};

constexpr int maxFilters = 2;

/** The partitions behind the newest, summed for each filter: out_f = sum over r of X[r] S_f[r], the
    products added in the order of r. The input spectra are kept as the transforms write them, each
    bin's real and imaginary part side by side, so that a transform writes its row directly; the
    filters' spectra and the sums keep the parts in rows of their own. */
struct TailSum
{
    const float* const* x; // input spectrum of row r (the partition r + 1 behind the newest)
    int rows;
    const float* sRe[maxFilters]; // filter f's spectrum for row 0; row r lies r * bins further
    const float* sIm[maxFilters];
    float* outRe[maxFilters];
    float* outIm[maxFilters];
    int filters;
    int bins;
};
void tailSum (const TailSum& t) noexcept;

/** freq[b] = tail[b] + x[b] s[b] (the tail absent when null; x as the transform wrote it),
    interleaved as the inverse transform takes it: the head's product and the copy into the
    transform in one pass. */
void headInto (const float* tRe, const float* tIm, const float* x, const float* sRe, const float* sIm, float* freq,
               int bins) noexcept;
} // namespace vostrel::spectra
