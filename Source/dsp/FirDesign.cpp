#include "FirDesign.h"

#include <algorithm>
#include <cmath>

namespace vostrel
{
namespace
{
constexpr double pi = 3.14159265358979323846;

// Counts beyond this are far outside any ring; the bound only keeps the int conversion defined.
constexpr int maxCount = 1 << 20;

// Below this a tap sum is treated as degenerate and the taps are left unnormalised, instead of
// blowing them up towards infinity. Real designs have sums near 0.5 or 1.
constexpr double minNormaliser = 1.0e-6;

// The taper falls by 0.5 dB over the half-length: its decay constant in nepers per tap.
constexpr float dbPerNeper = 8.685889f;
constexpr double dbPerNeperExact = 8.68588963806504;

enum class Shape
{
    lowPass,
    highPass,
    bell
};

enum class Taper
{
    crossover, // double precision, D from N + 2
    band,      // single precision, D from N + 2
    lowpass    // single precision, D from N: zero at the last stored tap
};

int clampCount (double c) noexcept
{
    if (! (c >= 1.0)) // also NaN
        return 1;
    if (c > (double) maxCount)
        return maxCount;
    return (int) c;
}

/** e^(-n/D) for n = 0, 1, 2, ... by repeated multiplication in double: one exp per filter instead of
    one per tap, and far inside single-precision rounding of the per-tap exponential. */
struct TaperWeights
{
    TaperWeights (Taper taper, int N) noexcept
    {
        const float e = std::exp (-1.0f / (dbPerNeper / 0.5f));
        E = (double) e;
        double D;
        if (taper == Taper::crossover)
            D = (double) (N + 2) * 0.5 * dbPerNeperExact / 0.5;
        else if (taper == Taper::band)
            D = (double) ((float) (N + 2) * 0.5f * dbPerNeper / 0.5f);
        else
            D = (double) ((float) N * 0.5f * dbPerNeper / 0.5f);
        ratio = D > 0.0 ? std::exp (-1.0 / D) : 0.0;
        scale = 1.0 / (1.0 - E);
    }

    /** Weight of the next tap, starting with tap 1 (tap 0 always weighs 1). */
    double next() noexcept
    {
        decay *= ratio;
        return (decay - E) * scale;
    }

    double E, ratio, scale, decay = 1.0;
};

/** sin(n w) for n = 1, 2, ... by rotating a unit phasor; resynchronised now and then so that the
    rounding drift stays below 1e-13 even for the longest filters. */
struct SineSequence
{
    explicit SineSequence (double step) noexcept : w (step), cw (std::cos (step)), sw (std::sin (step)) {}

    double next() noexcept
    {
        if (++n % 512 == 0)
        {
            c = std::cos ((double) n * w);
            s = std::sin ((double) n * w);
        }
        else
        {
            const double c2 = c * cw - s * sw;
            s = s * cw + c * sw;
            c = c2;
        }
        return s;
    }

    double w, cw, sw, c = 1.0, s = 0.0;
    int n = 0;
};

double safeNormaliser (double sum) noexcept
{
    const double a = std::abs (sum);
    return (a >= minNormaliser && std::isfinite (a)) ? a : 1.0;
}

/** Scales taps 0..H so that the half-response sums to +-1 (divide everything by |sum|). */
void normaliseSum (float* h, int H, double sum) noexcept
{
    const double s = safeNormaliser (sum);
    for (int n = 0; n <= H; ++n)
        h[n] = (float) ((double) h[n] / s);
}

/** Scales the part outside a unit centre tap so that it sums to +-1. */
void normaliseSumMinusOne (float* h, int H, double sum) noexcept
{
    const double s = safeNormaliser (sum - 1.0);
    h[0] = (float) (((double) h[0] - 1.0) / s + 1.0);
    for (int n = 1; n <= H; ++n)
        h[n] = (float) ((double) h[n] / s);
}

/** Raw windowed-sinc low-pass taps at fc = 1/L (L = N + 1); returns their sum including the centre. */
double rawLowPass (float* h, int N, int H, Taper taper) noexcept
{
    const int L = N + 1;
    const double fc = 1.0 / (double) L;
    TaperWeights weight (taper, N);
    SineSequence sine (2.0 * pi * fc);
    h[0] = (float) (2.0 * fc);
    double sum = (double) h[0];
    for (int n = 1; n <= H; ++n)
    {
        h[n] = (float) (sine.next() / (pi * (double) n) * weight.next());
        sum += (double) h[n];
    }
    return sum;
}

double rawBell (float* h, int N, int H, float flo, float fhi, int sampleRate) noexcept
{
    const double wlo = 2.0 * pi * (double) flo / (double) sampleRate;
    const double whi = 2.0 * pi * (double) fhi / (double) sampleRate;
    TaperWeights weight (Taper::band, N);
    SineSequence upper (whi), lower (wlo);
    h[0] = (float) ((whi - wlo) / pi);
    double sum = (double) h[0];
    for (int n = 1; n <= H; ++n)
    {
        h[n] = (float) ((upper.next() - lower.next()) / (pi * (double) n) * weight.next());
        sum += (double) h[n];
    }
    return sum;
}

/** One band: shelf (low-pass or high-pass type) or bell. */
struct BandPlan
{
    float f, gain;
    bool bell, highSide, widened; // widened: HIGH and LOW bells grow by 2 unless WINDOWS is 1
    float flo = 0.0f, fhi = 0.0f;
    int L = 1;
};

void planBand (BandPlan& b, int sampleRate, int windows, bool highBandEdges) noexcept
{
    if (! b.bell)
    {
        b.L = firOddLength (firShelfCount (sampleRate, b.f));
        return;
    }
    if (highBandEdges)
    {
        const float half = b.f * 0.35355338f;
        b.flo = b.f - half;
        b.fhi = half + b.f;
    }
    else
    {
        b.flo = b.f * 0.6464466f;
        b.fhi = b.f * 1.3535534f;
    }
    int c = firBellCount (sampleRate, b.flo, b.fhi);
    if (b.widened && windows != 1)
        c += 2;
    b.L = firOddLength (c);
    if (! std::isfinite (b.flo) || ! std::isfinite (b.fhi))
        b.flo = b.fhi = 0.0f; // an empty band rather than NaN taps
}

void designBand (float* h, const BandPlan& b, FirLength len, int sampleRate) noexcept
{
    if (b.bell)
    {
        const double sum = rawBell (h, len.N, len.H, b.flo, b.fhi, sampleRate);
        // Every bell normalises the part outside a unit centre tap.
        normaliseSumMinusOne (h, len.H, sum);
        return;
    }
    double sum = rawLowPass (h, len.N, len.H, Taper::band);
    if (b.highSide)
    {
        // High-pass type: unit impulse minus the low-pass.
        h[0] = (float) (1.0 - 2.0 / (double) (len.N + 1));
        sum = (double) h[0];
        for (int n = 1; n <= len.H; ++n)
        {
            h[n] = -h[n];
            sum += (double) h[n];
        }
        normaliseSumMinusOne (h, len.H, sum);
    }
    else
    {
        normaliseSum (h, len.H, sum);
    }
}

/** Ring length and lengths of the six used filters, each half-length limited to cap. */
struct Sizing
{
    int H[6];
    int maxH = 0;
    long long ringLast = 0;
};

Sizing size (const int (&H)[6], int cap, bool withMinimumHistory, const FirDesignSettings& s) noexcept
{
    Sizing z;
    long long sumH = 0;
    for (int i = 0; i < 6; ++i)
    {
        z.H[i] = std::min (H[i], cap);
        z.maxH = std::max (z.maxH, z.H[i]);
        sumH += z.H[i];
    }
    const int lMax = 2 * z.maxH + 1; // a disabled filter counts as length 1
    const int q = s.quarterPeriod;
    float m = (float) (q - 1) * 0.5f + 3.0f * (float) lMax;
    if (withMinimumHistory)
        m = std::max ((float) s.sampleRate * 3.0f / 20.0f, m);
    const long long M = (m < 1.0e12f) ? (long long) m : (long long) 1.0e12; // trunc
    z.ringLast = M - 1 + (q - 1) / 2 + s.humReadDelay + s.lookAheadSamples + sumH;
    return z;
}
} // namespace

int firShelfCount (int sampleRate, float f) noexcept
{
    const float c = (float) sampleRate / f + 0.5f;
    return clampCount (std::nearbyint ((double) c)); // ties to even
}

int firBellCount (int sampleRate, float flo, float fhi) noexcept
{
    const double width = ((double) fhi - (double) flo) * 0.5 * 2.0 * pi / (double) sampleRate;
    return clampCount (std::nearbyint (pi / width + 0.5));
}

namespace
{
/** The six half-lengths a design wants before fitting them into the ring (0 = stage off). */
struct Plan
{
    int crossoverL, lowpassL;
    BandPlan high, highMid, lowMid, low;
    int wanted[6];
};

Plan plan (const FirDesignSettings& s) noexcept
{
    const int sr = s.sampleRate;
    Plan p {firOddLength (firShelfCount (sr, s.crossover)),
            firOddLength (firShelfCount (sr, s.lowpassF)),
            {s.highF, s.highG, s.highBell, true, true},
            {s.highMidF, s.highMidG, s.highMidBell, true, false},
            {s.lowMidF, s.lowMidG, s.lowMidBell, false, false},
            {s.lowF, s.lowG, s.lowBell, false, true},
            {}};
    planBand (p.high, sr, s.windows, true);
    planBand (p.highMid, sr, s.windows, false);
    planBand (p.lowMid, sr, s.windows, false);
    planBand (p.low, sr, s.windows, false);

    // Disabled filters are skipped by the chain (H = 0) and count as length 1.
    const auto half = [] (int L, bool on) { return on ? (L - 1) / 2 : 0; };
    const int wanted[6] = {half (p.crossoverL, s.crossoverOn), half (p.high.L, p.high.gain != 0.0f),
                           half (p.highMid.L, p.highMid.gain != 0.0f), half (p.lowMid.L, p.lowMid.gain != 0.0f),
                           half (p.low.L, p.low.gain != 0.0f), half (p.lowpassL, s.lowpassOn)};
    std::copy (std::begin (wanted), std::end (wanted), std::begin (p.wanted));
    return p;
}

FirDesignSettings bounded (const FirDesignSettings& settings) noexcept
{
    FirDesignSettings s = settings;
    s.ringCapacity = std::clamp (s.ringCapacity, 3, firRingCapacity);
    s.humReadDelay = std::clamp (s.humReadDelay, 0, s.ringCapacity);
    s.lookAheadSamples = std::clamp (s.lookAheadSamples, 0, s.ringCapacity);
    return s;
}
} // namespace

void firWantedHalfLengths (const FirDesignSettings& settings, int (&H)[6]) noexcept
{
    const Plan p = plan (bounded (settings));
    for (int i = 0; i < 6; ++i)
        H[i] = std::min (p.wanted[i], FirCoefficientSet::capacity - 1);
}

int firRingLengthWanted (const FirDesignSettings& settings) noexcept
{
    FirDesignSettings s = bounded (settings);
    s.ringCapacity = firRingCapacity;
    const Plan p = plan (s);
    const Sizing z = size (p.wanted, FirCoefficientSet::capacity - 1, true, s);
    const long long length = std::max (z.ringLast, (long long) (2 * z.maxH)) + 1;
    return (int) std::min (length, (long long) firRingCapacity);
}

FirDesignResult designFirFilters (const FirDesignSettings& settings, FirFilterBank& bank) noexcept
{
    const FirDesignSettings s = bounded (settings);
    const int sr = s.sampleRate;

    Plan p = plan (s);
    const int crossoverL = p.crossoverL, lowpassL = p.lowpassL;
    BandPlan &high = p.high, &highMid = p.highMid, &lowMid = p.lowMid, &low = p.low;
    const int (&wanted)[6] = p.wanted;
    enum
    {
        iCross,
        iHigh,
        iHighMid,
        iLowMid,
        iLow,
        iLowpass
    };

    // Fit the ring: first let the minimum history give way, then shorten the longest filters to
    // the largest common half-length that fits.
    const int ringLastCapacity = s.ringCapacity - 1;
    const int tapCap = FirCoefficientSet::capacity - 1;
    Sizing z = size (wanted, tapCap, true, s);
    FirDesignResult result;
    if (z.ringLast > ringLastCapacity)
    {
        result.limited = true;
        int lo = 1, hi = tapCap;
        if (size (wanted, hi, false, s).ringLast > ringLastCapacity)
        {
            while (lo < hi)
            {
                const int mid = lo + (hi - lo + 1) / 2;
                if (size (wanted, mid, false, s).ringLast <= ringLastCapacity)
                    lo = mid;
                else
                    hi = mid - 1;
            }
            hi = lo;
        }
        z = size (wanted, hi, true, s);
        z.ringLast = std::min (z.ringLast, (long long) ringLastCapacity);
    }
    // Every window (2H + 1 samples) must lie inside the ring.
    z.ringLast = std::max (z.ringLast, (long long) (2 * z.maxH));

    const auto lengthOf = [&] (int L, int i)
    {
        FirLength len;
        len.H = z.H[i];
        len.N = (z.H[i] == wanted[i]) ? L - 1 : 2 * z.H[i];
        return len;
    };
    result.crossover = lengthOf (crossoverL, iCross);
    result.high = lengthOf (high.L, iHigh);
    result.highMid = lengthOf (highMid.L, iHighMid);
    result.lowMid = lengthOf (lowMid.L, iLowMid);
    result.low = lengthOf (low.L, iLow);
    result.lowpass = lengthOf (lowpassL, iLowpass);
    result.baseDelay = z.maxH;
    result.ringLast = (int) z.ringLast;

    // Crossover pair: the high-pass is the unit impulse minus the low-pass, so one set of sines
    // serves both.
    {
        const FirLength len = result.crossover;
        float* lp = bank.crossoverLow.taps.data();
        float* hp = bank.crossoverHigh.taps.data();
        const double lowSum = rawLowPass (lp, len.N, len.H, Taper::crossover);
        hp[0] = (float) (1.0 - 2.0 / (double) (len.N + 1));
        double highSum = (double) hp[0];
        for (int n = 1; n <= len.H; ++n)
        {
            hp[n] = -lp[n];
            highSum += (double) hp[n];
        }
        normaliseSumMinusOne (hp, len.H, highSum);
        normaliseSum (lp, len.H, lowSum);
    }

    designBand (bank.high.taps.data(), high, result.high, sr);
    designBand (bank.highMid.taps.data(), highMid, result.highMid, sr);
    designBand (bank.lowMid.taps.data(), lowMid, result.lowMid, sr);
    designBand (bank.low.taps.data(), low, result.low, sr);

    {
        const FirLength len = result.lowpass;
        float* h = bank.lowpass.taps.data();
        normaliseSum (h, len.H, rawLowPass (h, len.N, len.H, Taper::lowpass));
    }
    return result;
}
} // namespace vostrel
