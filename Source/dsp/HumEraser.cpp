#include "HumEraser.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__GNUC__)
namespace
{
// Four floats, or their bits, in one SSE register. Sums built from them add lane by lane, each lane
// its own terms in order.
using Float4 = float __attribute__ ((vector_size (16)));
using Int4 = int __attribute__ ((vector_size (16)));
constexpr Int4 magnitudeBits = {0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff};

inline Float4 load4 (const float* q) noexcept
{
    Float4 v;
    std::memcpy (&v, q, sizeof v);
    return v;
}
} // namespace
#endif

HumEraser::HumEraser()
    : templates ((size_t) numChannels * templateStride, 0.0f),
      history ((size_t) 2 * (templateCapacity + lanes), 0.0f),
      quickScores ((size_t) templateCapacity + lanes, 0.0f)
{
}

void HumEraser::setChannelCount (int channels)
{
    forgetWindows();
    channels = std::clamp (channels, 1, numChannels);
    templates.resize ((size_t) channels * templateStride);
    templates.shrink_to_fit();
    for (int c = channels; c < numChannels; ++c)
        humPeriod[c] = humPhase[c] = 0;
    templateRows = channels;
}

void HumEraser::candidateRange (int eraser, double sampleRate, int& longest, int& shortest) noexcept
{
    if (eraser == automaticSetting || eraser <= 0)
    {
        longest = std::min (automaticLongest, templateCapacity);
        shortest = automaticShortest;
        return;
    }

    const double period = sampleRate / (double) eraser;
    const int p = period >= (double) templateCapacity ? templateCapacity : (period >= 1.0 ? (int) period : 1);
    longest = shortest = p;
}

void HumEraser::linearise (const float* ring, int writeIndex, int ringSize, int length) noexcept
{
    // Reversed copy of the ring in runs between wraps, so the scoring loops run over plain arrays.
    // A span longer than the ring wraps as often as it needs to and never leaves the ring.
    int pos = (writeIndex - 1) % ringSize;
    if (pos < 0)
        pos += ringSize;

    float* dst = history.data();
    int t = 0;
    while (t < length)
    {
        const int run = std::min (length - t, pos + 1);
        const float* src = ring + pos;
        for (int r = 0; r < run; ++r)
        {
            // The search and the template both read this copy, so one bad input sample can
            // neither skew the scores nor stay in the template.
            const float v = src[-r];
            dst[t + r] = std::abs (v) <= largestHumSample ? v : 0.0f; // false for NaN
        }
        t += run;
        pos = ringSize - 1;
    }
}

void HumEraser::scoreLanes (int firstPeriod, const int* termCounts, float* sums) const noexcept
{
    // Lane j scores the period firstPeriod + j: sums[j] = sum over k < termCounts[j] of
    // |history[firstPeriod + j + k] - history[k]|, added in order of k. The lanes' right-hand
    // samples are contiguous, so every step is a few vector subtractions and additions, and each
    // lane still adds its own terms one after the other (no reassociation, bit-identical sums).
    // termCounts ascends with j; a finished lane adds +0, which leaves its non-negative sum as it is.
    const float* h = history.data();
    const int common = termCounts[0];
    const int longestRun = termCounts[lanes - 1];

#if defined(__GNUC__)
    constexpr int groups = lanes / 4;

    Float4 acc[groups] = {};
    for (int k = 0; k < common; ++k)
    {
        const float a = h[k];
        const Float4 av = {a, a, a, a};
        const float* b = h + firstPeriod + k;
        for (int g = 0; g < groups; ++g)
            acc[g] += (Float4) ((Int4) (load4 (b + 4 * g) - av) & magnitudeBits);
    }

    Int4 counts[groups];
    for (int g = 0; g < groups; ++g)
        std::memcpy (&counts[g], termCounts + 4 * g, sizeof (Int4));
    for (int k = common; k < longestRun; ++k)
    {
        const float a = h[k];
        const Float4 av = {a, a, a, a};
        const Int4 kv = {k, k, k, k};
        const float* b = h + firstPeriod + k;
        for (int g = 0; g < groups; ++g)
            acc[g] += (Float4) ((Int4) (load4 (b + 4 * g) - av) & magnitudeBits & (kv < counts[g]));
    }

    for (int g = 0; g < groups; ++g)
        std::memcpy (sums + 4 * g, &acc[g], sizeof (Float4));
#else
    float acc[lanes] = {};
    for (int k = 0; k < longestRun; ++k)
    {
        const float a = h[k];
        const float* b = h + firstPeriod + k;
        for (int j = 0; j < lanes; ++j)
            acc[j] += k < termCounts[j] ? std::abs (b[j] - a) : 0.0f;
    }
    for (int j = 0; j < lanes; ++j)
        sums[j] = acc[j];
    (void) common;
#endif
}

int HumEraser::searchPeriod (int longest, int shortest) noexcept
{
    int counts[lanes];
    float sums[lanes];

    // Every candidate gets a quick score over a twelfth of its period; these do not depend on each
    // other, so they are all taken first, a group of neighbouring periods at a time.
    for (int first = shortest; first <= longest; first += lanes)
    {
        for (int j = 0; j < lanes; ++j)
            counts[j] = (first + j) / 12;
        scoreLanes (first, counts, sums);
        for (int j = 0; j < lanes && first + j <= longest; ++j)
            quickScores[(size_t) (first + j - shortest)] = sums[j] / (float) (first + j);
    }

    // From the longest period down: a candidate whose quick score cannot beat the best so far is
    // rejected, the others are scored in full and win only when strictly better, so equal scores
    // keep the longer period. Full scores are taken for a group of the next shorter periods at
    // once; those the pruning would have skipped are simply not looked at.
    int best = 0;
    float bestScore = -1.0f;
    float full[lanes];
    int fullFirst = 1, fullLast = 0;

    for (int p = longest; p >= shortest; --p)
    {
        const float q = quickScores[(size_t) (p - shortest)];
        if (bestScore != -1.0f && q >= bestScore)
            continue;

        if (p < fullFirst || p > fullLast)
        {
            fullFirst = std::max (p - lanes + 1, shortest);
            fullLast = fullFirst + lanes - 1;
            for (int j = 0; j < lanes; ++j)
                counts[j] = fullFirst + j;
            scoreLanes (fullFirst, counts, full);
        }

        const float f = full[p - fullFirst] / (float) p;
        if (bestScore == -1.0f || f < bestScore)
        {
            best = p;
            bestScore = f;
        }
    }
    return best;
}

void HumEraser::learn (ChannelRing& inputRing, const float* const* input, int numSignalChannels, int sampleIndex,
                       int blockLength, int writeIndex, int ringSize, int eraser, double sampleRate) noexcept
{
    if (ringSize < 1)
        return;

    int longest = 0, shortest = 0;
    candidateRange (eraser, sampleRate, longest, shortest);

    const int channels = std::clamp (numSignalChannels, 0, templateRows);
    for (int c = 0; c < channels; ++c)
    {
        inputRing (c, writeIndex) = input[c][sampleIndex];
        linearise (inputRing.channel (c), writeIndex, ringSize, 2 * (longest + lanes));

        const int best = longest == shortest ? longest : searchPeriod (longest, shortest);
        humPeriod[c] = best;

        // The period that ends two positions before the write position: ring[w - 1 - best + k].
        float* row = templates.data() + (size_t) c * templateStride;
        for (int k = 0; k < best; ++k)
            row[1 + k] = history[(size_t) (best - k)];
        row[0] = row[best];
        row[best + 1] = row[1];

        humPhase[c] = (blockLength - sampleIndex) % best;

        // The write position jumps over the rest of the block. Its input goes into those positions
        // (the last sample twice, for the one position more than there are samples), so that the
        // history phase tracking compares with stays continuous: stale positions there pull the
        // phase far enough off to lock onto a wrong alignment. Written after the search, which
        // sees the ring as it was.
        for (int n = 1; n <= blockLength - sampleIndex; ++n)
            inputRing (c, (writeIndex + n) % ringSize) = input[c][std::min (sampleIndex + n, blockLength - 1)];
    }

    epaCompareLength = humPeriod[0] >= 6 ? humPeriod[0] / 6 : 0;
    forgetWindows();
}

void HumEraser::noteInput (const float* const* input, int numSignalChannels, int sampleIndex) noexcept
{
    bool signal = false;
    const int channels = std::clamp (numSignalChannels, 0, numChannels);
    for (int c = 0; c < channels; ++c)
    {
        const float v = std::abs (input[c][sampleIndex]);
        signal = signal || (v >= quietLevel && v <= largestHumSample);
    }

    quietRun = signal ? 0 : std::min (quietRun + 1, silentGap);
    if (quietRun >= silentGap)
        signalRun = 0;
    else if (signal || signalRun > 0)
        signalRun = std::min (signalRun + 1, 4 * templateCapacity); // bounded; far beyond any span
}

namespace
{
/** Whether at every sample of the stretch some channel's magnitude lies in [low, high]. Music and
    noise carry signal at every sample: checked in lanes that vectorise, usually on the first channel
    alone. */
__attribute__ ((target_clones ("avx2", "default"))) bool signalAtEverySample (const float* const* input,
                                                                              int channels, int first, int count,
                                                                              float low, float high) noexcept
{
    bool everySample = true;
    for (int i0 = first; everySample && i0 < first + count; i0 += 64)
    {
        const int n = std::min (64, first + count - i0);
        int any[64] = {};
        int all = 0;
        for (int c = 0; c < channels && all == 0; ++c)
        {
            const float* x = input[c] + i0;
            for (int j = 0; j < n; ++j)
            {
                const float v = std::abs (x[j]);
                any[j] |= (int) (v >= low) & (int) (v <= high);
            }
            all = 1;
            for (int j = 0; j < n; ++j)
                all &= any[j];
        }
        everySample = all != 0;
    }
    return everySample;
}
} // namespace

void HumEraser::noteInputs (const float* const* input, int numSignalChannels, int first, int count) noexcept
{
    const int channels = std::clamp (numSignalChannels, 0, numChannels);
    const int cap = 4 * templateCapacity;
    const bool everySample = channels > 0 && signalAtEverySample (input, channels, first, count, quietLevel,
                                                                  largestHumSample);
    if (everySample)
    {
        quietRun = count > 0 ? 0 : quietRun;
        signalRun = (int) std::min ((long long) signalRun + count, (long long) cap);
        return;
    }
    for (int i = first; i < first + count; ++i)
    {
        bool signal = false;
        for (int c = 0; c < channels; ++c)
        {
            const float v = std::abs (input[c][i]);
            signal = signal || (v >= quietLevel && v <= largestHumSample);
        }
        if (signal)
        {
            quietRun = 0;
            signalRun = std::min (signalRun + 1, cap);
            continue;
        }
        quietRun = std::min (quietRun + 1, silentGap);
        if (quietRun >= silentGap)
            signalRun = 0;
        else if (signalRun > 0)
            signalRun = std::min (signalRun + 1, cap);
    }
}

bool HumEraser::readyToLearn (int eraser, double sampleRate, int ringSize) const noexcept
{
    int longest = 0, shortest = 0;
    candidateRange (eraser, sampleRate, longest, shortest);
    const int span = std::max (1, std::min (2 * longest, ringSize - 1));
    return signalRun >= span;
}

namespace
{
/** The phase step trackedPhase() takes from its three sums. */
int phaseStep (float sM, float s0, float sP) noexcept
{
    if (s0 > sM)
        return -1;
    return s0 > sP ? 1 : 0;
}

/** Calls f (k, j, run) for the stretches of `count` positions that walk back from ring position k
    and template position j together, each ending where the ring or the template wraps: the
    stretch covers k - run + 1 ... k and j - run + 1 ... j. */
template <typename F>
void backwardRuns (int k, int j, int count, int ringSize, int period, F&& f)
{
    while (count > 0)
    {
        const int run = std::min ({count, k + 1, j + 1});
        f (k, j, run);
        count -= run;
        k -= run;
        j -= run;
        if (k < 0)
            k += ringSize;
        if (j < 0)
            j += period;
    }
}

/** The phase tracking step of erase(): the template position among phase - 1, phase and phase + 1
    whose alignment matches the recent input best. */
int trackedPhase (const float* ring, const float* row, int phase, int humRead, int period, int ringSize,
                  int compareLength) noexcept
{
    // Compare the recent input with the template one sample early, on time and one sample late.
    // t[-1], t[0], t[1] are the three neighbours; the guard samples make them contiguous, so a
    // run only ends where the ring or the template wraps.
    float sM = 0.0f, s0 = 0.0f, sP = 0.0f;
    backwardRuns (humRead, phase, compareLength, ringSize, period, [&] (int k, int j, int run)
    {
        const float* x = ring + k;
        const float* t = row + 1 + j;
        for (int r = 0; r < run; ++r)
        {
            const float v = x[-r];
            sM += std::abs (v - t[-r - 1]);
            s0 += std::abs (v - t[-r]);
            sP += std::abs (v - t[-r + 1]);
        }
    });

    return wrapOnce (phase + phaseStep (sM, s0, sP), period);
}

constexpr float fixedScale = HumEraser::fixedScale; // the kept sums' unit is 1 / fixedScale
constexpr float largestTerm = 32.0f;      // terms this large (and NaN) are left to the in-order sums
constexpr float largestSum = 1073741824.0f; // 2^30: kept sums stay far inside 64 bits

/** Moves kept sums on by one sample: sums[i] gains the term of ring sample `in` against tIn[i] and
    loses that of `out` against tOut[i], for every alignment kept. Returns 1 when a term is outside
    the range (the sums are then given up), else 0. */
template <int kept>
int slideTerms (float in, float out, const float* tIn, const float* tOut, long long* sums) noexcept
{
    static_assert (kept % 4 == 0, "whole vectors of alignments");
#if defined(__GNUC__)
    const Float4 inV = {in, in, in, in}, outV = {out, out, out, out};
    const Float4 limit = {largestTerm, largestTerm, largestTerm, largestTerm};
    const Float4 scale = {fixedScale, fixedScale, fixedScale, fixedScale};
    Int4 outside = {};
    for (int v = 0; v < kept; v += 4)
    {
        const Int4 a = (Int4) (inV - load4 (tIn + v)) & magnitudeBits;
        const Int4 d = (Int4) (outV - load4 (tOut + v)) & magnitudeBits;
        const Int4 fits = ((Float4) a < limit) & ((Float4) d < limit);
        outside |= ~fits;
        const Int4 delta = __builtin_convertvector ((Float4) (a & fits) * scale, Int4)
                           - __builtin_convertvector ((Float4) (d & fits) * scale, Int4);
        // Widened to 64 bits with its sign and added two lanes at a time.
        using Long2 = long long __attribute__ ((vector_size (16)));
        const Int4 sign = delta >> 31;
        const Long2 low = (Long2) __builtin_shufflevector (delta, sign, 0, 4, 1, 5);
        const Long2 high = (Long2) __builtin_shufflevector (delta, sign, 2, 6, 3, 7);
        Long2 s0, s1;
        std::memcpy (&s0, sums + v, sizeof s0);
        std::memcpy (&s1, sums + v + 2, sizeof s1);
        s0 += low;
        s1 += high;
        std::memcpy (sums + v, &s0, sizeof s0);
        std::memcpy (sums + v + 2, &s1, sizeof s1);
    }
    return (outside[0] | outside[1] | outside[2] | outside[3]) != 0 ? 1 : 0;
#else
    int outside = 0;
    for (int i = 0; i < kept; ++i)
    {
        const float a = std::abs (in - tIn[i]), d = std::abs (out - tOut[i]);
        if (! (a < largestTerm && d < largestTerm))
        {
            outside = 1;
            continue;
        }
        sums[i] += (std::int32_t) (a * fixedScale) - (std::int32_t) (d * fixedScale);
    }
    return outside;
#endif
}


#if defined(__GNUC__)
/** The tracking sums of two odd samples at once: the one reading the ring at h with the template
    at phase p, and the next odd one, two samples on, whose phase is p + 2 moved by the first one's
    step. first[] holds the three sums (template at p - 1, p, p + 1) of the first sample; second[]
    those at p ... p + 4, every alignment the second one can compare. Each sum adds the same terms
    in the same order as trackedPhase(), so the decisions are bit-identical; the two samples' sums
    are independent chains, which is where the time goes (one chain of additions per sum). */
struct PairSums
{
    float first[4];
    float second[5];
};

PairSums pairSums (const float* ring, const float* t, int p, int h, int period, int ringSize,
                   int compareLength) noexcept
{
    const auto wrapped = [] (long long i, int length) { return (int) (((i % length) + length) % length); };

    // `count` samples of a cyclic buffer from `start` on: in place where they do not wrap, else
    // copied into buf.
    const auto span = [] (const float* src, int length, int start, int count, float* buf)
    {
        if (start + count <= length)
            return src + start;
        for (int q = 0; q < count;)
        {
            const int m = std::min (count - q, length - start);
            std::memcpy (buf + q, src + start, sizeof (float) * (size_t) m);
            q += m;
            start = 0;
        }
        return (const float*) buf;
    };

    // Terms r = r0 ... r0 + b - 1 in stretches of `chunk`: X[q] is the ring at h - r0 - b + 1 + q,
    // E[q] the template at p - r0 - b + q (both wrapped); term r reads them at q = r0 + b - 1 - r.
    constexpr int chunk = 256;
    float xKept[chunk + 2], eKept[chunk + 5];
    Float4 a0 = {}, a1 = {};
    float a2 = 0.0f;
    for (int r0 = 0; r0 < compareLength; r0 += chunk)
    {
        const int b = std::min (chunk, compareLength - r0);
        const float* X = span (ring, ringSize, wrapped ((long long) h - r0 - b + 1, ringSize), b + 2, xKept);
        const float* E = span (t, period, wrapped ((long long) p - r0 - b, period), b + 5, eKept);
        for (int q = b - 1; q >= 0; --q)
        {
            const float x0 = X[q], x1 = X[q + 2];
            const Float4 v0 = {x0, x0, x0, x0}, v1 = {x1, x1, x1, x1};
            a0 += (Float4) ((Int4) (v0 - load4 (E + q)) & magnitudeBits);
            a1 += (Float4) ((Int4) (v1 - load4 (E + q + 1)) & magnitudeBits);
            a2 += std::abs (x1 - E[q + 5]);
        }
    }
    PairSums sums;
    std::memcpy (sums.first, &a0, sizeof a0);
    std::memcpy (sums.second, &a1, sizeof a1);
    sums.second[4] = a2;
    return sums;
}
#endif

} // namespace

bool HumEraser::freshSum (const float* ring, const float* t, int k, int j, int count, int ringSize, int period,
                          long long& sum, double& error) noexcept
{
    const int terms = count;
    float rest = 0.0f;
    int runs = 0;
#if defined(__GNUC__)
    // Two accumulators of four lanes each, so that their additions overlap.
    Float4 acc0 = {}, acc1 = {};
#endif
    backwardRuns (k, j, count, ringSize, period, [&] (int end, int tEnd, int run)
    {
        // The run's terms in ascending order.
        const float* x = ring + end - run + 1;
        const float* y = t + tEnd - run + 1;
        int r = 0;
#if defined(__GNUC__)
        for (; r + 8 <= run; r += 8)
        {
            acc0 += (Float4) ((Int4) (load4 (x + r) - load4 (y + r)) & magnitudeBits);
            acc1 += (Float4) ((Int4) (load4 (x + r + 4) - load4 (y + r + 4)) & magnitudeBits);
        }
#endif
        for (; r < run; ++r)
            rest += std::abs (x[r] - y[r]);
        ++runs;
    });
    float total = rest;
#if defined(__GNUC__)
    const Float4 both = acc0 + acc1;
    total = ((both[0] + both[1]) + (both[2] + both[3])) + rest;
#endif
    if (! (total < largestSum)) // NaN too
        return false;

    // No term passes through more than this many additions: its lane's (an eighth of the terms),
    // or the rest's (seven per run), then the four that join them.
    const int additions = (terms + 7) / 8 + 7 * runs + 4;
    const double gamma = additions * 0x1p-24 / (1.0 - additions * 0x1p-24);
    const double scaled = (double) total * (double) fixedScale;
    sum = (long long) (scaled + 0.5);
    error = gamma / (1.0 - gamma) * scaled * (1.0 + 1.0e-9) + 0.5;
    return true;
}

HumEraser::StepBounds HumEraser::StepBounds::of (int terms) noexcept
{
    // In units of the running sums, with a relative margin of 1e-9 for the rounding of these
    // products themselves.
    const double u = 0x1p-24;
    const double gamma = (terms - 1) * u / (1.0 - (terms - 1) * u);
    StepBounds b;
    b.terms = terms;
    b.below = (1.0 - gamma) * (1.0 - 1.0e-9);
    b.above = (1.0 + gamma) * (1.0 + 1.0e-9);
    b.flushed = terms * 0x1p-125 * (double) fixedScale;
    return b;
}

inline bool HumEraser::decideStep (const long long* f, const double* e, const StepBounds& b, int& step) noexcept
{
    constexpr int M = 0, O = 1, P = 2;
    const auto low = [&] (int i) { return ((double) f[i] - e[i]) * b.below - b.flushed; };
    const auto high = [&] (int i) { return ((double) f[i] + e[i]) * b.above + b.flushed; };
    const double lowO = low (O), highO = high (O);
    if (lowO > high (M))
    {
        step = -1;
        return true;
    }
    if (! (highO < low (M)))
        return false;
    if (lowO > high (P))
    {
        step = 1;
        return true;
    }
    if (highO < low (P))
    {
        step = 0;
        return true;
    }
    return false;
}

bool HumEraser::settledPhaseStep (const long long* f, const double* e, int terms, int& step) noexcept
{
    return decideStep (f, e, StepBounds::of (terms), step);
}

bool HumEraser::settledStep (int c, const float* ring, const float* t, int phase, int h, long long time, int period,
                             int ringSize, int& step) noexcept
{
    const int terms = epaCompareLength;
    Windows& w = windows[c];
    bool inRange = true;

    // On to this sample: the newest g terms in, the oldest g out, for every alignment kept. The
    // ring position has to have moved on with the time; anything else starts over.
    const long long g = time - w.time;
    if (w.count > 0 && g > 0 && g < terms && h == wrapOnce (w.end + (int) g, ringSize))
    {
        const int gap = (int) g;
        int outside = 0;
        for (int q = 1; q <= gap; ++q)
        {
            // The ring sample that comes in and the one that goes out, against each alignment's
            // template sample (consecutive positions); the term going out was within range when it
            // came in, and one coming in outside it gives the sums up.
            const float in = ring[wrapOnce (w.end + q, ringSize)];
            const float out = ring[wrapOnce (w.end - terms + q, ringSize)];
            const int jIn = wrapOnce (w.first + q, period), jOut = wrapOnce (w.first - terms + q, period);
            if (jIn + Windows::kept <= period && jOut + Windows::kept <= period)
                outside |= slideTerms<Windows::kept> (in, out, t + jIn, t + jOut, w.sums);
            else
            {
                float tIn[Windows::kept], tOut[Windows::kept];
                for (int i = 0; i < Windows::kept; ++i)
                {
                    tIn[i] = t[wrapOnce (jIn + i, period)];
                    tOut[i] = t[wrapOnce (jOut + i, period)];
                }
                outside |= slideTerms<Windows::kept> (in, out, tIn, tOut, w.sums);
            }
        }
        inRange = outside == 0;
        w.first = wrapOnce (w.first + gap, period);
    }
    else
    {
        w.count = 0;
    }
    w.time = time;
    w.end = h;

    // The comparisons at phase - 1, phase and phase + 1; when they are not all kept, the alignments
    // from phase - kept / 2 on, reusing what is kept of them.
    int at = wrapOnce (phase - 1 - w.first, period);
    if (w.count == 0 || at + 2 >= w.count)
    {
        const int first = wrapOnce (phase - Windows::kept / 2, period);
        long long sums[Windows::kept] {};
        double errors[Windows::kept] {};
        for (int i = 0; i < Windows::kept; ++i)
        {
            const int kept = wrapOnce (first + i - w.first, period);
            if (kept < w.count)
            {
                sums[i] = w.sums[kept];
                errors[i] = w.errors[kept];
            }
            else
            {
                ++trackingCounts.fresh;
                inRange = freshSum (ring, t, h, wrapOnce (first + i, period), terms, ringSize, period, sums[i], errors[i])
                          && inRange;
            }
        }
        std::copy (std::begin (sums), std::end (sums), std::begin (w.sums));
        std::copy (std::begin (errors), std::end (errors), std::begin (w.errors));
        w.first = first;
        w.count = Windows::kept;
        at = Windows::kept / 2 - 1;
    }
    if (! inRange)
    {
        w.count = 0;
        return false;
    }
    // Each slide since the fresh sum drops a term held exactly and adds one truncated: together
    // at most one unit per term either way.
    const double e[3] = {w.errors[at] + terms, w.errors[at + 1] + terms, w.errors[at + 2] + terms};
    if (stepBounds.terms != terms)
        stepBounds = StepBounds::of (terms);
    return decideStep (w.sums + at, e, stepBounds, step);
}

float HumEraser::erase (const ChannelRing& inputRing, int c, int humRead, int ringSize, bool trackPhase) noexcept
{
    windows[c].count = 0; // the kept sums follow eraseRun's stream only
    const float* ring = inputRing.channel (c);
    const int period = humPeriod[c];
    if (period < 1)
        return ring[humRead];

    const float* row = templates.data() + (size_t) c * templateStride;
    int phase = humPhase[c];
    if (trackPhase && epaCompareLength > 0)
        phase = trackedPhase (ring, row, phase, humRead, period, ringSize, epaCompareLength);

    const float out = ring[humRead] - row[1 + phase];
    ++phase;
    if (phase >= period)
        phase -= period;
    humPhase[c] = phase;
    return out;
}

void HumEraser::eraseRun (const ChannelRing& inputRing, int c, int humRead, int ringSize, bool epa, int sampleIndex,
                          long long time, float* out, int n) noexcept
{
    const float* ring = inputRing.channel (c);
    const int period = humPeriod[c];
    if (period < 1)
    {
        // A channel that never learned passes its input.
        for (int k = 0, h = humRead; k < n; ++k, h = h + 1 == ringSize ? 0 : h + 1)
            out[k] = ring[h];
        return;
    }

    const float* row = templates.data() + (size_t) c * templateStride;
    const float* t = row + 1;
    int phase = humPhase[c];
    if (phase < 0 || phase >= period) // erase() keeps it inside the period; anything else starts over
        phase = 0;
    int h = humRead;
    if (! epa || epaCompareLength <= 0)
    {
        // The template steps on by one per sample: subtractions over stretches that reach neither
        // the ring's nor the template's end.
        for (int k = 0; k < n;)
        {
            const int m = std::min ({n - k, ringSize - h, period - phase});
            const float* x = ring + h;
            const float* p = t + phase;
            float* y = out + k;
            for (int j = 0; j < m; ++j)
                y[j] = x[j] - p[j];
            k += m;
            h = h + m == ringSize ? 0 : h + m;
            phase = phase + m == period ? 0 : phase + m;
        }
        humPhase[c] = phase;
        return;
    }

    const auto plain = [&] (int k)
    {
        out[k] = ring[h] - t[phase];
        if (++phase >= period)
            phase -= period;
        if (++h == ringSize)
            h = 0;
    };
    // The kept sums need enough terms for their cost to pay, alignments that stay apart, and a ring
    // and a period longer than the comparison (channel 0's period sets its length, and another
    // channel may have learned a shorter one), so that their positions never wrap more than once.
    const bool keepSums = epaCompareLength >= 16 && period >= 4 * Windows::kept && epaCompareLength < period
                          && ringSize > 2 * epaCompareLength;
    for (int k = 0; k < n;)
    {
        if (((sampleIndex + k) & 1) == 0)
        {
            plain (k++);
            continue;
        }
        int step = 0;
        if (keepSums && settledStep (c, ring, t, phase, h, time + k, period, ringSize, step))
        {
            ++trackingCounts.settled;
            phase = wrapOnce (phase + step, period);
            plain (k++);
            continue;
        }
        ++trackingCounts.summed;
#if defined(__GNUC__)
        if (k + 2 < n)
        {
            // This odd sample, the even one after it and the next odd one; the run has written the
            // input both odd samples compare with.
            const PairSums sums = pairSums (ring, t, phase, h, period, ringSize, epaCompareLength);
            const int d0 = phaseStep (sums.first[0], sums.first[1], sums.first[2]);
            phase = wrapOnce (phase + d0, period);
            plain (k);
            plain (k + 1);
            const int d1 = phaseStep (sums.second[1 + d0], sums.second[2 + d0], sums.second[3 + d0]);
            phase = wrapOnce (phase + d1, period);
            plain (k + 2);
            k += 3;
            continue;
        }
#endif
        phase = trackedPhase (ring, row, phase, h, period, ringSize, epaCompareLength);
        plain (k++);
    }
    humPhase[c] = phase;
}
