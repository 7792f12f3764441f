#include "PartitionedFir.h"

#include "Spectra.h"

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
using namespace spectra;

namespace
{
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

#if VOSTREL_X86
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

#endif

using HeadKernel = void (*) (const float*, int, const float*, int, float*) noexcept;

#if VOSTREL_X86
const HeadKernel headSegment = cpuHasAvx2Fma() ? &headAvx2 : &headPortable;
#else
const HeadKernel headSegment = &headPortable;
#endif

} // namespace

struct PartitionedFir::Channel
{
    ZeroPages<float> rows; // input spectra of the last completed partitions, a ring: each bin's two parts side by side
    ZeroPages<float> tailRe[maxFilters], tailIm[maxFilters];   // each tail's spectrum for the current partition
    ZeroPages<float> tailTime[maxFilters];          // the same in time, taken when a partial run needs it
    int newest = 0;
    bool tailTimeValid = false;
};

struct PartitionedFir::Scratch
{
    explicit Scratch (int P)
        : time (floats (2 * P)), freq (complexes (P + 1)), single ((size_t) 2 * P + 2), head ((size_t) 2 * P),
          partition (P)
    {
    }
    FloatBuffer time;
    ComplexBuffer freq;
    ZeroPages<float> single, head; // a single partition's spectrum; the head's input
    int partition;
};

PartitionedFir::PartitionedFir() = default;
PartitionedFir::~PartitionedFir() = default;

void PartitionedFir::allocate (int numChannels, int longestH, int numFilters, int hostBlock)
{
    capacityFilters = std::clamp (numFilters, 1, maxFilters);
    filters = 1;
    plans = &FftPlans::shared();
    // Partitions never exceed the host's block; the direct form uses the head buffer up to 128 taps.
    partitionRoom = 128;
    while (partitionRoom < longestPartition && partitionRoom * 2 <= hostBlock)
        partitionRoom *= 2;
    if (scratch == nullptr || scratch->partition != partitionRoom)
        scratch = std::make_unique<Scratch> (partitionRoom);

    capacityTaps = 2 * std::max (longestH, 0) + 1;
    // Partitions x row stride for every filter up to the capacity. Below the longest partition the
    // host's block allows, a partition is chosen only for filters up to twice its length.
    int longest = shortestPartition;
    while (longest < partitionRoom && longest * 2 <= hostBlock)
        longest *= 2;
    capacityBins = ((capacityTaps + longest - 1) / longest + 1) * rowStride (longest);
    for (int P = shortestPartition; P < longest; P *= 2)
        capacityBins = std::max (capacityBins, 3 * rowStride (P));
    // One row pointer per partition behind the newest: partitions <= bins / (P + 1), P >= 32.
    rowRe.assign ((size_t) capacityBins / (shortestPartition + 1) + 2, nullptr);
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
        ch->rows.assign ((size_t) 2 * capacityBins, 0.0f);
        for (int f = 0; f < capacityFilters; ++f)
        {
            ch->tailRe[f].assign ((size_t) rowStride (partitionRoom), 0.0f);
            ch->tailIm[f].assign ((size_t) rowStride (partitionRoom), 0.0f);
            ch->tailTime[f].assign ((size_t) partitionRoom, 0.0f);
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
    return takeTaps (count, L, hostBlock);
}

bool PartitionedFir::setTaps (const float* const* g, int count, int L, int hostBlock) noexcept
{
    length = 0;
    if (L <= 0 || plans == nullptr)
        return L <= 0;
    if (L > capacityTaps || count < 1 || count > capacityFilters)
        return false;
    for (int f = 0; f < count; ++f)
        std::copy_n (g[f], L, taps[f].begin());
    return takeTaps (count, L, hostBlock);
}

bool PartitionedFir::takeTaps (int count, int L, int hostBlock) noexcept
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
    }
    const int K = direct ? 1 : (L + P - 1) / P;
    if (! direct && K * rowStride (P) > capacityBins)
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

void PartitionedFir::spectrumOf (const float* ring, int ringSize, long long newestWrite, float* row) noexcept
{
    const int P = partition;
    float* time = scratch->time.get();
    fftwf_complex* freq = scratch->freq.get();
    linearise (ring, ringSize, newestWrite - 2 * P + 1, 2 * P, time);
    // Straight into the row where it is aligned as the plan's arrays were; otherwise by way of the
    // plan's own output.
    if (fftwf_alignment_of (row) == fftwf_alignment_of (&freq[0][0]))
        fftwf_execute_dft_r2c (plans->forward[log2Partition - smallestLog2], time, reinterpret_cast<fftwf_complex*> (row));
    else
    {
        fftwf_execute_dft_r2c (plans->forward[log2Partition - smallestLog2], time, freq);
        std::copy_n (&freq[0][0], 2 * (P + 1), row);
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

float* PartitionedFir::rowOf (Channel& ch, int row) const noexcept
{
    return ch.rows.data() + (size_t) row * 2 * (size_t) stride;
}

void PartitionedFir::nextTail (Channel& ch) noexcept
{
    // The next partition's tail: partition k of the filter meets the input spectrum k - 1
    // partitions before the newest.
    const int bins = stride, depth = partitions - 1;
    const float** x = rowRe.data();
    for (int k = 1; k < partitions; ++k)
    {
        int row = ch.newest - (k - 1);
        if (row < 0)
            row += depth;
        x[k - 1] = rowOf (ch, row);
    }
    TailSum t {x, partitions - 1, {}, {}, {}, {}, filters, bins};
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
    const int depth = partitions - 1;
    if (depth < 1)
        return;
    ch.newest = ch.newest + 1 >= depth ? 0 : ch.newest + 1;
    spectrumOf (ring, ringSize, newestWrite, rowOf (ch, ch.newest));
}

void PartitionedFir::rebuild (int c, const float* ring, int ringSize, int newestWrite, long long newestTime) noexcept
{
    if (length == 0 || direct || c < 0 || c >= channelCount)
        return;
    Channel& ch = *channels[(size_t) c];
    const int P = partition, depth = partitions - 1;
    // The partitions that ended last, oldest first, then the tail of the current one.
    const long long next = newestTime + 1;
    const int phase = (int) (next & (P - 1));
    const long long lastEnd = next - phase - 1;
    for (int k = depth - 1, row = 0; k >= 0; --k, ++row)
    {
        const long long end = lastEnd - (long long) k * P;
        spectrumOf (ring, ringSize, (long long) newestWrite - (newestTime - end), rowOf (ch, row));
    }
    ch.newest = depth - 1;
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
        if (segment == P)
        {
            // A whole partition: its own input is known, so the head goes through the FFT too.
            float* x = scratch->single.data(); // a single partition's spectrum goes to scratch
            const bool tail = partitions > 1;
            if (tail)
            {
                pushSpectrum (ch, ring, ringSize, last);
                x = rowOf (ch, ch.newest);
            }
            else
            {
                spectrumOf (ring, ringSize, last, x);
            }
            for (int f = 0; f < filters; ++f)
            {
                // The tail's spectrum plus the head's, straight into the inverse transform.
                headInto (tail ? ch.tailRe[f].data() : nullptr, tail ? ch.tailIm[f].data() : nullptr, x,
                          spectraRe[f].data(), spectraIm[f].data(), &scratch->freq[0][0], P + 1);
                inverseOfFreq (conv[f] + i);
            }
            if (tail)
                nextTail (ch);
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
