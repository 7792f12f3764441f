/*
 * Tests the FIR designer, which turns the strip's settings into tap sets in a FirFilterBank and
 * reports each stage's order N and half-length H, the chain's base delay, the last ring index and
 * whether any stage was shortened. allOff and desk build settings, and design passes them to
 * designFirFilters. The tests check lengths against hand-worked numbers, taps against the firref
 * reference, and the ring limit at high sample rates. They also check that degenerate frequencies
 * still give finite taps, and that the processor's setFIRCoeffs writes the design into its strip
 * and clears the pending request.
 */
#include <gtest/gtest.h>

#include "FirReference.h"
#include "PluginProcessor.h"
#include "dsp/FirDesign.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

using vostrel::FirDesignResult;
using vostrel::FirDesignSettings;
using vostrel::FirFilterBank;

namespace
{
/** All bands at 0 dB, low-pass and crossover off: nothing enabled. */
FirDesignSettings allOff (int sampleRate = 48000)
{
    FirDesignSettings s;
    s.sampleRate = sampleRate;
    // The quarter period is taken from the crossover frequency as it stands here, so a test that
    // later moves the crossover (as longFiltersStayAccurate does) must recompute it itself.
    s.quarterPeriod = VostrelAudioProcessor::computeQuarterPeriod (sampleRate, s.crossover);
    return s;
}

/** LOW shelf 100 Hz +6 dB, LOWMID bell 400 Hz -6 dB, HIGHMID bell 3 kHz +3 dB, HIGH shelf 10 kHz
    +3 dB, low-pass 18 kHz, crossover at 98 Hz. */
FirDesignSettings desk (int sampleRate)
{
    FirDesignSettings s = allOff (sampleRate);
    // A band gain is stored as linear gain minus one, so 0 dB gives 0, the value that takes a band
    // out of the chain; +6 dB gives about 0.995 and -6 dB about -0.499.
    const auto g = [] (float dB) { return std::pow (10.0f, dB / 20.0f) - 1.0f; };
    s.lowF = 100.0f, s.lowG = g (6), s.lowBell = false;
    s.lowMidF = 400.0f, s.lowMidG = g (-6), s.lowMidBell = true;
    s.highMidF = 3000.0f, s.highMidG = g (3), s.highMidBell = true;
    s.highF = 10000.0f, s.highG = g (3), s.highBell = false;
    s.lowpassF = 18000.0f, s.lowpassOn = true;
    s.crossover = 98.0f, s.crossoverOn = true;
    return s;
}

// Every test goes through this one call, which fills the bank in place and returns the lengths and
// ring figures.
FirDesignResult design (const FirDesignSettings& s, FirFilterBank& bank)
{
    return vostrel::designFirFilters (s, bank);
}

void expectTapsNear (const vostrel::FirCoefficientSet& set, const std::vector<double>& ref, const char* what)
{
    // The tolerance scales with the reference's largest tap, so long filters with small taps are
    // judged against their own scale; an empty reference checks nothing.
    double peak = 0;
    for (double v : ref)
        peak = std::max (peak, std::abs (v));
    for (size_t n = 0; n < ref.size(); ++n)
        ASSERT_NEAR (set[(int) n], ref[n], 2.0e-6 * peak) << what << " tap " << n;
}
} // namespace

TEST (FirDesign, lengthsOfTheWorkedCases)
{
    auto bank = std::make_unique<FirFilterBank>();

    FirDesignSettings crossover = allOff();
    crossover.crossoverOn = true; // 48000 / 98 + 0.5 = 490.3 -> 490 -> L 491
    const auto c = design (crossover, *bank);
    // N is the filter order and H = N / 2 its half-length; with the crossover the only stage on,
    // the base delay equals its H.
    EXPECT_EQ (c.crossover.N, 490);
    EXPECT_EQ (c.crossover.H, 245);
    // quarterPeriod 123: M = max (7200, 61 + 3 * 491) = 7200; ringLast = 7199 + 61 + 245.
    EXPECT_EQ (c.baseDelay, 245);
    EXPECT_EQ (c.ringLast, 7505);

    FirDesignSettings lowpass = allOff();
    lowpass.lowpassOn = true; // 3.918 + 0.5 -> 4 -> L 5
    const auto l = design (lowpass, *bank);
    EXPECT_EQ (l.lowpass.N, 4);
    EXPECT_EQ (l.lowpass.H, 2);
    EXPECT_EQ (l.baseDelay, 2);

    struct Case
    {
        int windows, expectedH;
    };
    // WINDOWS 4 and 17 give the same HIGH bell half-length of 4, while WINDOWS 1 gives one pair
    // less; the order stays 2H either way.
    for (const Case k : {Case {4, 4}, Case {17, 4}, Case {1, 3}})
    {
        FirDesignSettings bell = allOff();
        bell.highF = 10000.0f, bell.highBell = true, bell.highG = 0.5f, bell.windows = k.windows;
        const auto b = design (bell, *bank);
        EXPECT_EQ (b.high.H, k.expectedH) << "WINDOWS " << k.windows;
        EXPECT_EQ (b.high.N, 2 * k.expectedH);
    }

    // The desk setting at 48 and 192 kHz, every half-length and the ring worked out by hand.
    struct DeskCase
    {
        int sr, lowpass, high, highMid, lowMid, low, cross, ringLast;
    };
    // The ring's last index is the fixed history (7199 + 61 at 48 kHz) plus the sum of all six
    // half-lengths: 1 + 2 + 11 + 85 + 240 + 245 = 584, and at 192 kHz 5 + 10 + 45 + 339 + 960 +
    // 980 = 2339.
    for (const DeskCase k : {DeskCase {48000, 1, 2, 11, 85, 240, 245, 7199 + 61 + 584},
                             DeskCase {192000, 5, 10, 45, 339, 960, 980, 28799 + 245 + 2339}})
    {
        const auto d = design (desk (k.sr), *bank);
        EXPECT_EQ (d.lowpass.H, k.lowpass) << k.sr;
        EXPECT_EQ (d.high.H, k.high) << k.sr;
        EXPECT_EQ (d.highMid.H, k.highMid) << k.sr;
        EXPECT_EQ (d.lowMid.H, k.lowMid) << k.sr;
        EXPECT_EQ (d.low.H, k.low) << k.sr;
        EXPECT_EQ (d.crossover.H, k.cross) << k.sr;
        // The base delay is the longest half-length, here always the crossover's, not their sum.
        EXPECT_EQ (d.baseDelay, k.cross) << k.sr;
        EXPECT_EQ (d.ringLast, k.ringLast) << k.sr;
        // At these rates every stage fits at its designed length, so none was shortened.
        EXPECT_FALSE (d.limited);
    }
}

TEST (FirDesign, aZeroDecibelBandLeavesChainAndRing)
{
    auto bank = std::make_unique<FirFilterBank>();
    FirDesignSettings s = desk (48000);
    const auto with = design (s, *bank);
    // Setting the LOW gain to 0 removes only that stage: its H becomes 0 and the ring shrinks by
    // exactly the 240 it added.
    s.lowG = 0.0f;
    const auto without = design (s, *bank);
    EXPECT_EQ (without.low.H, 0);
    EXPECT_EQ (without.low.N, with.low.N); // the length is still known, the stage is skipped
    EXPECT_EQ (without.ringLast, with.ringLast - with.low.H);

    // With everything off the chain adds no delay and the ring only holds the minimum history.
    const auto none = design (allOff(), *bank);
    EXPECT_EQ (none.baseDelay, 0);
    // With nothing on, only the fixed history remains in the ring and the chain adds no delay.
    EXPECT_EQ (none.ringLast, 7199 + 61);
    for (const auto& len : {none.crossover, none.high, none.highMid, none.lowMid, none.low, none.lowpass})
        EXPECT_EQ (len.H, 0);
}

TEST (FirDesign, windowsOnlyWidensTheHighAndLowBells)
{
    auto a = std::make_unique<FirFilterBank>();
    auto b = std::make_unique<FirFilterBank>();
    FirDesignSettings s = desk (48000);
    s.highBell = s.lowBell = true;
    s.windows = 4;
    const auto ra = design (s, *a);
    s.windows = 17;
    const auto rb = design (s, *b);
    EXPECT_EQ (ra.ringLast, rb.ringLast);
    EXPECT_EQ (ra.high.H, rb.high.H);
    EXPECT_EQ (ra.low.H, rb.low.H);
    // Compares the raw bits of every stored tap, so even a rounding difference between the WINDOWS
    // 4 and 17 designs fails.
    const auto same = [] (const vostrel::FirCoefficientSet& x, const vostrel::FirCoefficientSet& y)
    { return std::memcmp (x.data(), y.data(), sizeof (float) * x.taps.size()) == 0; };
    EXPECT_TRUE (same (a->crossoverLow, b->crossoverLow));
    EXPECT_TRUE (same (a->crossoverHigh, b->crossoverHigh));
    EXPECT_TRUE (same (a->high, b->high));
    EXPECT_TRUE (same (a->highMid, b->highMid));
    EXPECT_TRUE (same (a->lowMid, b->lowMid));
    EXPECT_TRUE (same (a->low, b->low));
    EXPECT_TRUE (same (a->lowpass, b->lowpass));

    // Dropping WINDOWS to 1 takes one tap pair from each outer bell and leaves the mid bells as
    // they were.
    s.windows = 1;
    const auto r1 = design (s, *b);
    EXPECT_EQ (r1.high.H, ra.high.H - 1);
    EXPECT_EQ (r1.low.H, ra.low.H - 1);
    EXPECT_EQ (r1.lowMid.H, ra.lowMid.H); // only the outer bells grow
    EXPECT_EQ (r1.highMid.H, ra.highMid.H);
}

TEST (FirDesign, tapsFollowTheFormulas)
{
    using firref::Norm;
    using firref::Taper;
    using firref::Type;
    auto bank = std::make_unique<FirFilterBank>();

    const auto s = desk (48000);
    design (s, *bank);
    // Orders from the lengths above: crossover 490, HIGH shelf 4, HIGHMID bell 22, LOWMID bell 170,
    // LOW shelf 480, low-pass 2.
    expectTapsNear (bank->crossoverHigh, firref::taps (Type::highPass, Taper::crossover, Norm::sumMinusOne, 490, 245),
                    "crossover high-pass");
    expectTapsNear (bank->crossoverLow, firref::taps (Type::lowPass, Taper::crossover, Norm::sum, 490, 245),
                    "crossover low-pass");
    expectTapsNear (bank->high, firref::taps (Type::highPass, Taper::band, Norm::sumMinusOne, 4, 2), "HIGH shelf");
    // The bell edges lie 0.3535534 times the centre below and above it: for 3 kHz that is about
    // 1939 Hz and 4061 Hz.
    expectTapsNear (bank->highMid,
                    firref::taps (Type::bell, Taper::band, Norm::sumMinusOne, 22, 11, 3000.0f * 0.6464466f,
                                  3000.0f * 1.3535534f),
                    "HIGHMID bell");
    expectTapsNear (bank->lowMid,
                    firref::taps (Type::bell, Taper::band, Norm::sumMinusOne, 170, 85, 400.0f * 0.6464466f,
                                  400.0f * 1.3535534f),
                    "LOWMID bell");
    expectTapsNear (bank->low, firref::taps (Type::lowPass, Taper::band, Norm::sum, 480, 240), "LOW shelf");
    expectTapsNear (bank->lowpass, firref::taps (Type::lowPass, Taper::lowpass, Norm::sum, 2, 1), "low-pass");

    // The other types of each band: HIGH bell (its own edge formula), LOWMID shelf, HIGHMID shelf,
    // LOW bell.
    auto other = s;
    other.highBell = true, other.lowMidBell = false, other.highMidBell = false, other.lowBell = true;
    other.windows = 4;
    const auto r = design (other, *bank);
    // Half the bell width at 10 kHz is about 3535.5 Hz, so the edges fall near 6464.5 Hz and
    // 13535.5 Hz.
    const float highHalf = 10000.0f * 0.35355338f;
    EXPECT_EQ (r.high.N, 8);
    expectTapsNear (bank->high,
                    firref::taps (Type::bell, Taper::band, Norm::sumMinusOne, 8, 4, 10000.0f - highHalf,
                                  highHalf + 10000.0f),
                    "HIGH bell");
    EXPECT_EQ (r.lowMid.N, 120); // 48000 / 400 + 0.5 = 120.5 -> 120 (ties to even) -> 121
    expectTapsNear (bank->lowMid, firref::taps (Type::lowPass, Taper::band, Norm::sum, 120, 60), "LOWMID shelf");
    EXPECT_EQ (r.highMid.N, 16); // 16.5 -> 16 -> 17
    expectTapsNear (bank->highMid, firref::taps (Type::highPass, Taper::band, Norm::sumMinusOne, 16, 8),
                    "HIGHMID shelf");
    EXPECT_EQ (r.low.N, 680); // 48000 / 70.71 + 0.5 = 679.3 -> 679, + 2 -> 681
    expectTapsNear (bank->low,
                    firref::taps (Type::bell, Taper::band, Norm::sumMinusOne, 680, 340, 100.0f * 0.6464466f,
                                  100.0f * 1.3535534f),
                    "LOW bell");

    // The low-pass taper reaches zero at the last stored tap: at 12249.86 Hz only taps 0 and 1 count.
    auto lp = allOff();
    lp.lowpassOn = true;
    design (lp, *bank);
    expectTapsNear (bank->lowpass, firref::taps (Type::lowPass, Taper::lowpass, Norm::sum, 4, 2), "low-pass L 5");
    // With H = 2, tap 2 is the last stored one and the taper brings it to zero, leaving the
    // sum-normalised taps 0 and 1 to give a total of one.
    EXPECT_NEAR (bank->lowpass[2], 0.0f, 1.0e-6f);
    EXPECT_NEAR (bank->lowpass[0] + bank->lowpass[1] + bank->lowpass[2], 1.0f, 1.0e-6f);
}

TEST (FirDesign, longFiltersStayAccurate)
{
    // The longest filters a ring can hold, where drift in the tap recurrences would show.
    auto bank = std::make_unique<FirFilterBank>();
    auto s = allOff (192000);
    s.crossover = 20.0f, s.crossoverOn = true;  // 9600.5 -> 9600 -> L 9601
    s.lowpassF = 200.0f, s.lowpassOn = true;     // 960.5 -> 960 -> L 961
    s.lowMidF = 100.0f, s.lowMidG = 1.0f;        // bell: 2715.8 -> 2716 -> L 2717
    // Recomputed because the crossover moved from the default to 20 Hz after allOff set the
    // quarter period.
    s.quarterPeriod = VostrelAudioProcessor::computeQuarterPeriod (192000, 20.0f);
    const auto r = design (s, *bank);
    ASSERT_FALSE (r.limited);
    // These lengths are asserted before any tap comparison, so a shortened filter stops the test
    // instead of being compared against the wrong reference.
    ASSERT_EQ (r.crossover.N, 9600);
    ASSERT_EQ (r.lowMid.N, 2716);
    using firref::Norm;
    using firref::Taper;
    using firref::Type;
    expectTapsNear (bank->crossoverHigh,
                    firref::taps (Type::highPass, Taper::crossover, Norm::sumMinusOne, 9600, 4800, 0, 0, 192000),
                    "crossover 20 Hz");
    expectTapsNear (bank->lowpass, firref::taps (Type::lowPass, Taper::lowpass, Norm::sum, 960, 480, 0, 0, 192000),
                    "low-pass 200 Hz");
    expectTapsNear (bank->lowMid,
                    firref::taps (Type::bell, Taper::band, Norm::sumMinusOne, 2716, 1358, 100.0f * 0.6464466f,
                                  100.0f * 1.3535534f, 192000),
                    "LOWMID bell 100 Hz");
}

TEST (FirDesign, highSampleRatesStayInsideTheRingAndTaps)
{
    auto bank = std::make_unique<FirFilterBank>();
    // The highest ring index a design may report is one below the ring's capacity.
    constexpr int ringLastCapacity = vostrel::firRingCapacity - 1;

    // A LOW bell at 20 Hz at 192 kHz alone: L 13579 would need ringLast 48015. The half-length is
    // limited to the largest value that fits: 492 + 7 H <= 46272 gives H = 6540.
    auto lowBell = allOff (192000);
    lowBell.lowF = 20.0f, lowBell.lowBell = true, lowBell.lowG = 1.0f, lowBell.windows = 4;
    const auto b = design (lowBell, *bank);
    EXPECT_TRUE (b.limited);
    EXPECT_EQ (b.low.H, 6540);
    // The order stays twice the shortened half-length, and the ring is filled to its last index
    // exactly.
    EXPECT_EQ (b.low.N, 13080);
    EXPECT_EQ (b.baseDelay, 6540);
    EXPECT_EQ (b.ringLast, ringLastCapacity);
    // The shortened bell is still a normalised bell of its own length.
    expectTapsNear (bank->low,
                    firref::taps (firref::Type::bell, firref::Taper::band, firref::Norm::sumMinusOne, 13080, 6540,
                                  20.0f * 0.6464466f, 20.0f * 1.3535534f, 192000),
                    "limited LOW bell");

    // Every corner at its lowest, 100 ms look-ahead and the hum delay, at 192 and 384 kHz.
    for (int sr : {192000, 384000})
    {
        auto s = allOff (sr);
        s.crossover = 20.0f, s.crossoverOn = true;
        s.lowF = 20.0f, s.lowBell = true, s.lowG = 1.0f, s.windows = 4;
        s.lowMidF = 100.0f, s.lowMidG = -0.5f;
        s.highMidF = 1000.0f, s.highMidG = 1.0f;
        s.highF = 2000.0f, s.highG = 1.0f, s.highBell = true;
        s.lowpassF = 200.0f, s.lowpassOn = true;
        s.quarterPeriod = VostrelAudioProcessor::computeQuarterPeriod (sr, 20.0f);
        // The hum read delay and the 100 ms look-ahead (19200 samples at 192 kHz, 38400 at 384
        // kHz) add to the ring the filters must share.
        s.humReadDelay = 1;
        s.lookAheadSamples = sr / 10;
        const auto r = design (s, *bank);
        EXPECT_TRUE (r.limited) << sr;
        EXPECT_LE (r.ringLast, ringLastCapacity) << sr;
        int sumH = 0, maxH = 0;
        for (const auto& len : {r.crossover, r.high, r.highMid, r.lowMid, r.low, r.lowpass})
        {
            EXPECT_GE (len.H, 1) << sr; // shortened, never switched off
            // Each half-length must also fit the per-set tap storage, not only the ring.
            EXPECT_LT (len.H, vostrel::FirCoefficientSet::capacity) << sr;
            EXPECT_LT (2 * len.H, r.ringLast + 1) << sr; // the window fits the ring
            sumH += len.H;
            maxH = std::max (maxH, len.H);
        }
        // Shortening keeps the base delay equal to the longest remaining half-length.
        EXPECT_EQ (r.baseDelay, maxH);
        // The longest read-back, the sidechain alignment of the dynamics, still fits the ring.
        EXPECT_LT (r.baseDelay + 1 + s.lookAheadSamples + sumH, r.ringLast + 1) << sr;
        for (int n = 0; n <= r.low.H; ++n)
            ASSERT_TRUE (std::isfinite (bank->low[n]));
    }
}

TEST (FirDesign, degenerateInputsGiveFiniteDesigns)
{
    auto bank = std::make_unique<FirFilterBank>();
    // Zero, negative, NaN, vanishingly small and huge corner frequencies must all still give a
    // ring inside its bounds and finite taps.
    for (float f : {0.0f, -5.0f, std::nanf (""), 1.0e-30f, 1.0e9f})
    {
        auto s = desk (48000);
        s.lowF = s.lowMidF = s.highMidF = s.highF = s.lowpassF = s.crossover = f;
        const auto r = design (s, *bank);
        EXPECT_GE (r.ringLast, 0) << f;
        EXPECT_LE (r.ringLast, vostrel::firRingCapacity - 1) << f;
        // Only the first 64 taps of each listed set are checked, enough to catch a NaN or infinity
        // from the formulas.
        for (const auto* set : {&bank->crossoverHigh, &bank->high, &bank->highMid, &bank->lowMid, &bank->low,
                                &bank->lowpass})
            for (int n = 0; n < 64; ++n)
                ASSERT_TRUE (std::isfinite ((*set)[n])) << f;
    }
}

TEST (FirDesign, processorDesignsAtBlockStartAndConsumesTheRequest)
{
    auto p = std::make_unique<VostrelAudioProcessor>();
    p->BYPASS_CROSSOVER = true;
    p->LG = 1.0f;
    p->LOWF = 100.0f;
    p->quarterPeriod = VostrelAudioProcessor::computeQuarterPeriod (48000.0, 98.0f);
    // A pending request is set so that the test can see setFIRCoeffs clear it after designing.
    p->firDesignRequest = 2;
    p->setFIRCoeffs (48000, p->WINDOWS);
    EXPECT_EQ (p->firDesignRequest, 0);
    EXPECT_EQ (p->strip.crossoverH, 245);
    EXPECT_EQ (p->strip.crossoverN, 490);
    EXPECT_EQ (p->strip.lowH, 240);
    EXPECT_EQ (p->strip.lowN, 480);
    EXPECT_EQ (p->strip.baseDelay, 245);
    // These are the 48 kHz desk figures for the crossover and the LOW shelf, and the ring holds
    // the fixed history plus those two half-lengths.
    EXPECT_EQ (p->strip.rings.ringLast, 7199 + 61 + 245 + 240);

    // The ring-length inputs of the hum eraser and the gate count only while those stages are on.
    p->strip.humReadDelay = 1;
    p->lookAheadSamples = 48.4f;
    p->setFIRCoeffs (48000, p->WINDOWS);
    // With their stages off, the hum delay and the look-ahead leave the ring unchanged.
    EXPECT_EQ (p->strip.rings.ringLast, 7199 + 61 + 245 + 240);
    p->INPUTMODE = true;
    p->NOISEGATE = true;
    p->setFIRCoeffs (48000, p->WINDOWS);
    // Once both stages are on, the ring grows by the hum delay of 1 and by the look-ahead, 48.4
    // counting as 48 samples.
    EXPECT_EQ (p->strip.rings.ringLast, 7199 + 61 + 245 + 240 + 1 + 48);
}
