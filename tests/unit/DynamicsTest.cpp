/*
 * Checks the Dynamics compressor and limiter against closed forms, first sample by sample and then
 * through the whole processor. Each stage call takes an Envelope (last detector value, attack and
 * release counters) and is compared with T plus the excess over T scaled by exp(-f)^(1/(101-R))
 * for the compressor, or divided by (R-1)f+1 for the limiter, where f is the attack progress.
 * Further tests pin down the cached reciprocal, the side-chain ring read position, and how KNEE
 * and COMP_SC choose the state and detector. A final test requires processRun, the per-sample
 * calls and a plain Model to agree bit for bit.
 */
#include <gtest/gtest.h>

#include "ProcessorHarness.h"
#include "dsp/Dynamics.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace
{
using Set = juce::AudioChannelSet;

/** One channel's envelope, starting at rest. */
struct Envelope
{
    // Starts at rest: no previous detector value and both counters at 0, so the first loud sample
    // takes the attack branch.
    float last = 0.0f;
    std::atomic<int> attack {0}, release {0};

    // The tests read these fields back after each call, so the stage's updates land in this
    // Envelope.
    EnvelopeState state() { return {last, attack, release}; }
};

// Shared threshold, so a sample of 0.9 has an excess of 0.4 in every closed form below.
constexpr float T = 0.5f;

// Compressor lengths are floats and may be fractional; the limiter helper takes whole-sample
// lengths.
CompressorSettings compressor (float ratio, float mix = 1.0f, float attack = 8.0f, float release = 16.0f)
{
    return {T, ratio, mix, attack, release};
}

LimiterSettings limiter (float ratio, float mix = 1.0f, int attack = 8, int release = 16)
{
    return {T, ratio, mix, attack, release};
}

/** Full-slope factor exp(-1)^(1 / (101 - R)) of the compressor, worked out independently. */
double fullSlope (double ratio)
{
    // For R 1 this gives exp(-1/100) = 0.99005, and for R 100 it gives exp(-1) = 0.367879;
    // Model::step uses the same exponent, 1 / (100 - R + 1).
    return std::exp (-1.0 / (101.0 - ratio));
}

bool finite (float v)
{
    return std::isfinite (v);
}
} // namespace

//==============================================================================
// The stage alone.

TEST (DynamicsStage, compressorReachesItsFullSlopeAfterTheAttack)
{
    struct Case
    {
        float ratio, x;
        double slope; // from the documented figures: 0.990 at R 1, 0.905 at R 91, 0.368 at R 100
    };
    // The negative case checks that the sign is kept, and x = 2 checks that the slope applies to
    // the excess at any size; for R 100, x 0.9 yields 0.5 + 0.367879 × 0.4 = 0.64715.
    const Case cases[] = {{1.0f, 0.9f, 0.99005}, {91.0f, 0.9f, 0.904837}, {100.0f, 0.9f, 0.367879},
                          {100.0f, -0.9f, 0.367879}, {100.0f, 2.0f, 0.367879}};
    for (const auto& k : cases)
    {
        SCOPED_TRACE (testing::Message() << "R " << k.ratio << " x " << k.x);
        EXPECT_NEAR (fullSlope (k.ratio), k.slope, 1.0e-5);
        Dynamics dyn;
        Envelope env;
        float y = 0.0f;
        // A constant detector counts as attacking (its level is not below the last), so after 20
        // samples the attack counter has climbed to 8 and stopped there.
        for (int i = 0; i < 20; ++i)
            y = dyn.compress (k.x, k.x, env.state(), compressor (k.ratio));
        const double expected = std::copysign (T + k.slope * (std::abs (k.x) - T), k.x);
        EXPECT_NEAR (y, expected, 2.0e-6);
        EXPECT_EQ (env.attack.load(), 8);
        EXPECT_EQ (env.release.load(), 16); // trunc(release length x f) with f = 1
        // last holds the detector value, which here equals x.
        EXPECT_EQ (env.last, k.x);
    }
}

TEST (DynamicsStage, limiterDividesTheExcessByTheRatioAfterTheAttack)
{
    struct Case
    {
        float ratio, x, expected;
    };
    // Worked through T + excess / (R - 1 + 1)... with f = 1: R 4, x 0.9 gives 0.5 + 0.4/4 = 0.6; R
    // 100 gives 0.5 + 0.4/100 = 0.504; x 4.5 gives 0.5 + 4/4 = 1.5; R 1 leaves 0.9.
    const Case cases[] = {{1.0f, 0.9f, 0.9f}, {4.0f, 0.9f, 0.6f}, {4.0f, -0.9f, -0.6f}, {100.0f, 0.9f, 0.504f},
                          {4.0f, 4.5f, 1.5f}};
    for (const auto& k : cases)
    {
        SCOPED_TRACE (testing::Message() << "R " << k.ratio << " x " << k.x);
        Dynamics dyn;
        Envelope env;
        float y = 0.0f;
        for (int i = 0; i < 20; ++i)
            y = dyn.limit (k.x, k.x, env.state(), limiter (k.ratio));
        EXPECT_NEAR (y, k.expected, 2.0e-6);
        EXPECT_EQ (env.attack.load(), 8);
        EXPECT_EQ (env.release.load(), 16);
    }
}

TEST (DynamicsStage, attackRampFollowsTheCounter)
{
    // Attack length 4: the k-th sample above the threshold has f = k / 4, then f stays at 1.
    Dynamics dyn;
    Envelope comp, lim;
    const float x = 0.9f;
    for (int k = 1; k <= 6; ++k)
    {
        SCOPED_TRACE (k);
        // For example k = 2 gives f = 0.5: the compressor returns 0.5 + exp(-0.5) × 0.4, the
        // limiter 0.5 + 0.4/2.5 = 0.66, and the release counter becomes trunc(10 × 0.5) = 5.
        const double f = std::min (k, 4) / 4.0;
        const double compExpected = T + std::exp (-f) * (x - T); // R 100: exponent 1
        const double limExpected = T + (x - T) / (3.0 * f + 1.0); // R 4
        const float compressed = dyn.compress (x, x, comp.state(), compressor (100.0f, 1.0f, 4.0f, 10.0f));
        EXPECT_NEAR (compressed, compExpected, 2.0e-6);
        EXPECT_NEAR (dyn.limit (x, x, lim.state(), limiter (4.0f, 1.0f, 4, 10)), limExpected, 2.0e-6);
        EXPECT_EQ (comp.release.load(), (int) (10.0 * f));
        EXPECT_EQ (lim.release.load(), (int) (10.0 * f));
    }
}

TEST (DynamicsStage, fallingDetectorRunsTheReleaseAndRescalesTheAttack)
{
    // After a full attack (A 8, release 16) the detector falls from 0.9 to 0.8, still above T:
    // the release counter steps 16 -> 15, f = 15/16, and the attack counter becomes trunc(8 x 15/16) = 7.
    const double f = 15.0 / 16.0;
    Dynamics dyn;
    Envelope comp, lim;
    // Twelve steady samples complete the eight-step attack, leaving attack 8 and release 16.
    for (int i = 0; i < 12; ++i)
    {
        dyn.compress (0.9f, 0.9f, comp.state(), compressor (100.0f));
        dyn.limit (0.9f, 0.9f, lim.state(), limiter (4.0f));
    }
    // A lower detector than last takes the release branch; the output excess is now 0.8 - 0.5 =
    // 0.3.
    const float compressed = dyn.compress (0.8f, 0.8f, comp.state(), compressor (100.0f));
    EXPECT_NEAR (compressed, T + std::exp (-f) * 0.3, 2.0e-6);
    EXPECT_NEAR (dyn.limit (0.8f, 0.8f, lim.state(), limiter (4.0f)), T + 0.3 / (3.0 * f + 1.0), 2.0e-6);
    for (auto* env : {&comp, &lim})
    {
        EXPECT_EQ (env->release.load(), 15);
        EXPECT_EQ (env->attack.load(), 7);
        EXPECT_EQ (env->last, 0.8f);
    }
}

TEST (DynamicsStage, mixBlendsWithTheDrySampleAndZeroMixStillMovesTheCounters)
{
    struct Case
    {
        bool knee;
        float mix;
    };
    // The zero-mix cases must return x exactly, yet the counters still advance as in a full-mix
    // run.
    const Case cases[] = {{true, 0.0f}, {false, 0.0f}, {true, 0.5f}, {false, 0.5f}, {true, 0.25f}};
    const float x = -0.9f;
    for (const auto& k : cases)
    {
        SCOPED_TRACE (testing::Message() << (k.knee ? "compressor" : "limiter") << " mix " << k.mix);
        Dynamics dyn;
        Envelope env;
        float y = 0.0f;
        for (int i = 0; i < 12; ++i)
            y = k.knee ? dyn.compress (x, x, env.state(), compressor (100.0f, k.mix))
                       : dyn.limit (x, x, env.state(), limiter (4.0f, k.mix));
        // The wet values are negative because the stage keeps the sign of x; limiter mix 0.5 gives
        // 0.5 × -0.6 + 0.5 × -0.9 = -0.75.
        const double wet = k.knee ? -(T + std::exp (-1.0) * 0.4) : -0.6;
        EXPECT_NEAR (y, k.mix * wet + (1.0 - k.mix) * x, 2.0e-6);
        if (k.mix == 0.0f)
            EXPECT_EQ (y, x);
        EXPECT_EQ (env.attack.load(), 8);
        EXPECT_EQ (env.release.load(), 16);
    }
}

TEST (DynamicsStage, thresholdAndSilentSidechain)
{
    // x is loud; only the detector decides. At exactly T the compressor acts and the limiter does not;
    // a silent side-chain leaves both alone.
    struct Case
    {
        bool knee;
        float detector;
        bool acts;
    };
    // The compressor acts at |d| >= T, the limiter only at |d| > T (compare the two calls to
    // Model::step). A detector of -T still acts on the compressor because only its magnitude is
    // compared.
    const Case cases[] = {{true, T, true}, {false, T, false}, {true, 0.0f, false},
                          {false, 0.0f, false}, {false, 0.50001f, true}, {true, -T, true}};
    const float x = 0.9f;
    for (const auto& k : cases)
    {
        SCOPED_TRACE (testing::Message() << (k.knee ? "compressor" : "limiter") << " d " << k.detector);
        Dynamics dyn;
        Envelope env;
        // Lengths of 1 make a single sample a full attack (f = 1), so the acting result is the
        // full-slope value.
        const float y = k.knee ? dyn.compress (x, k.detector, env.state(), compressor (100.0f, 1.0f, 1.0f, 1.0f))
                               : dyn.limit (x, k.detector, env.state(), limiter (4.0f, 1.0f, 1, 1));
        if (k.acts)
        {
            EXPECT_NEAR (y, k.knee ? T + std::exp (-1.0) * 0.4 : 0.6, 2.0e-6);
            EXPECT_EQ (env.attack.load(), 1);
            EXPECT_EQ (env.last, k.detector);
        }
        else
        {
            EXPECT_EQ (y, x);
            EXPECT_EQ (env.attack.load(), 0);
            EXPECT_EQ (env.release.load(), 0);
            EXPECT_EQ (env.last, 0.0f);
        }
    }
}

TEST (DynamicsStage, degenerateInputsStayFinite)
{
    // Lengths of 0 are what the processor holds until the editor sets them: an attack then takes
    // full effect at once and a release returns to unity at once. A silent sample under a loud
    // side-chain stays silent. A NaN detector changes nothing.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        const char* name;
        bool knee;
        float x, detector, lastBefore;
        float attack, release;
        float expected; // NaN: leave x
        int attackAfter, releaseAfter;
    };
    const float compFull = (float) (T + std::exp (-1.0) * 0.4);
    // A lastBefore above the detector selects the release branch, and a zero release length then
    // gives f = 0 and unity output. A zero attack length gives f = 1, the full effect, on the
    // first sample. An attack of 4 with a zero release length gives f = 0.25 and release trunc(0 ×
    // 0.25) = 0. With a NaN detector every comparison is false, so x passes and the counters stay
    // at 0.
    const Case cases[] = {
        {"compressor attack, lengths 0", true, 0.9f, 0.9f, 0.0f, 0.0f, 0.0f, compFull, 0, 0},
        {"compressor release, lengths 0", true, 0.9f, 0.9f, 0.95f, 0.0f, 0.0f, 0.9f, 0, 0},
        {"compressor attack, release length 0", true, 0.9f, 0.9f, 0.0f, 4.0f, 0.0f,
         (float) (T + std::exp (-0.25) * 0.4), 1, 0},
        {"compressor release, attack length 0", true, 0.9f, 0.9f, 0.95f, 0.0f, 4.0f, 0.9f, 0, 0},
        {"limiter attack, lengths 0", false, 0.9f, 0.9f, 0.0f, 0.0f, 0.0f, 0.6f, 0, 0},
        {"limiter release, lengths 0", false, 0.9f, 0.9f, 0.95f, 0.0f, 0.0f, 0.9f, 0, 0},
        {"compressor, silent x, loud side-chain", true, 0.0f, 0.9f, 0.0f, 4.0f, 4.0f, 0.0f, 1, 1},
        {"limiter, silent x, loud side-chain", false, 0.0f, 0.9f, 0.0f, 4.0f, 4.0f, 0.0f, 1, 1},
        {"compressor, silent x, lengths 0", true, -0.0f, 0.9f, 0.0f, 0.0f, 0.0f, 0.0f, 0, 0},
        {"compressor, NaN detector", true, 0.9f, nan, 0.7f, 4.0f, 4.0f, nan, 0, 0},
        {"limiter, NaN detector", false, 0.9f, nan, 0.7f, 4.0f, 4.0f, nan, 0, 0},
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.name);
        Dynamics dyn;
        Envelope env;
        // The preset last value decides the branch: 0.95 above a 0.9 detector means release, and
        // 0.0 means attack.
        env.last = k.lastBefore;
        const auto cs = compressor (100.0f, 1.0f, k.attack, k.release);
        // The limiter takes the same lengths truncated to whole samples.
        const auto ls = limiter (4.0f, 1.0f, (int) k.attack, (int) k.release);
        const float y = k.knee ? dyn.compress (k.x, k.detector, env.state(), cs)
                               : dyn.limit (k.x, k.detector, env.state(), ls);
        ASSERT_TRUE (finite (y));
        // A NaN in expected stands for x itself.
        EXPECT_NEAR (y, std::isnan (k.expected) ? k.x : k.expected, 2.0e-6);
        EXPECT_EQ (env.attack.load(), k.attackAfter);
        EXPECT_EQ (env.release.load(), k.releaseAfter);
        // A NaN detector must not be stored as last, or every later magnitude comparison against
        // it would fail.
        if (std::isnan (k.detector))
            EXPECT_EQ (env.last, k.lastBefore);
    }
}

TEST (DynamicsStage, reciprocalQuotientEqualsFloatDivision)
{
    // The stage forms counter / length from a cached double reciprocal; it must round to the very
    // float that a single-precision division gives, or counters derived from it drift by one.
    std::vector<float> lengths {1.0f, 3.0f, 7.0f, 2.544f, 10.176f, 0.1f, 0.001f * 48000.0f,
                                53.0f / 1000.0f * 192000.0f, 500.0f / 1000.0f * 44100.0f, 16777215.0f};
    std::mt19937 rng (7);
    std::uniform_real_distribution<float> dist (0.01f, 30000.0f);
    for (int i = 0; i < 300; ++i)
        lengths.push_back (dist (rng));

    Dynamics::Reciprocal r;
    for (float length : lengths)
        for (int n = 0; n <= 30000; ++n)
        {
            // Read through volatile so each reference value comes from a real single-precision
            // division n / length.
            const volatile float numerator = (float) n;
            const float expected = numerator / length;
            const float got = r.quotient ((float) n, length);
            // Exact equality is required; a near match is not enough, because the counters
            // truncate these quotients.
            if (got != expected)
                FAIL() << n << " / " << length << ": " << got << " instead of " << expected;
        }
}

TEST (DynamicsStage, sidechainPositionMatchesTheChainDelay)
{
    struct Case
    {
        const char* name;
        int writeIndex, baseDelay, firDelays[6]; // low-pass, HIGH, HIGHMID, LOWMID, crossover, LOW
        bool inputMode;
        int humDelay;
        bool gate;
        float lookAhead;
        int highAdvance, lowAdvance;
        bool outputLfe;
        int channel;
        int expected; // ring of 100 samples
    };
    // Expected value = writeIndex − baseDelay − all six FIR delays − hum delay (only with
    // INPUTMODE) − look-ahead rounded half to even (only with NOISEGATE) + high advance, wrapped
    // into the ring. Example: 40 − 3 − (2+1+4+5+6+7) = 12, and 0 − 250 wraps to 50. Channel 3 of
    // an LFE output reads 40 − 3 = 37 instead of adding the high advance; a low advance of −15
    // gives 55.
    const Case cases[] = {
        {"no delay", 40, 0, {0, 0, 0, 0, 0, 0}, false, 0, false, 0.0f, 0, 0, false, 0, 40},
        {"FIR halves and base delay", 40, 3, {2, 1, 4, 5, 6, 7}, false, 0, false, 0.0f, 0, 0, false, 1, 12},
        {"hum delay when erasing", 40, 3, {2, 1, 4, 5, 6, 7}, true, 10, false, 0.0f, 0, 0, false, 0, 2},
        {"hum delay ignored when off", 40, 3, {2, 1, 4, 5, 6, 7}, false, 10, false, 0.0f, 0, 0, false, 0, 12},
        {"look-ahead 2.5 rounds to 2", 40, 0, {0, 0, 0, 0, 0, 0}, false, 0, true, 2.5f, 0, 0, false, 0, 38},
        {"look-ahead 3.5 rounds to 4", 40, 0, {0, 0, 0, 0, 0, 0}, false, 0, true, 3.5f, 0, 0, false, 0, 36},
        {"look-ahead ignored without gate", 40, 0, {0, 0, 0, 0, 0, 0}, false, 0, false, 3.5f, 0, 0, false, 0, 40},
        {"wraps below 0", 5, 10, {0, 0, 0, 0, 0, 0}, false, 0, false, 0.0f, 0, 0, false, 0, 95},
        {"high advance", 40, 3, {0, 0, 0, 0, 0, 0}, false, 0, false, 0.0f, 20, 0, false, 0, 57},
        {"LFE channel reads at the low position", 40, 3, {0, 0, 0, 0, 0, 0}, false, 0, false, 0.0f, 20, 0, true, 3, 37},
        {"channel 3 without LFE output", 40, 3, {0, 0, 0, 0, 0, 0}, false, 0, false, 0.0f, 20, 0, false, 3, 57},
        {"channel 2 of an LFE output", 40, 3, {0, 0, 0, 0, 0, 0}, false, 0, false, 0.0f, 20, 0, true, 2, 57},
        {"LFE channel, negative phase", 40, 0, {0, 0, 0, 0, 0, 0}, false, 0, false, 0.0f, 0, -15, true, 3, 55},
        {"advance past the ring end", 90, 0, {0, 0, 0, 0, 0, 0}, false, 0, false, 0.0f, 30, 0, false, 0, 20},
        {"more than one ring behind", 0, 0, {0, 0, 0, 0, 0, 0}, true, 250, false, 0.0f, 0, 0, false, 0, 50},
        {"more than one ring ahead", 99, 0, {0, 0, 0, 0, 0, 0}, false, 0, false, 0.0f, 250, 0, false, 0, 49},
    };
    auto p = std::make_unique<VostrelAudioProcessor>();
    // A 100-sample ring makes the wrapped positions in the table easy to check by hand.
    p->strip.rings.ringSize = 100;
    p->strip.rings.ringLast = 99;
    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.name);
        p->strip.rings.writeIndex = k.writeIndex;
        p->strip.linear.baseDelay = k.baseDelay;
        p->strip.linear.lowpassH = k.firDelays[0];
        p->strip.linear.highH = k.firDelays[1];
        p->strip.linear.highMidH = k.firDelays[2];
        p->strip.linear.lowMidH = k.firDelays[3];
        p->strip.linear.crossoverH = k.firDelays[4];
        p->strip.linear.lowH = k.firDelays[5];
        p->INPUTMODE = k.inputMode;
        p->strip.humReadDelay = k.humDelay;
        p->NOISEGATE = k.gate;
        p->lookAheadSamples = k.lookAhead;
        p->highAdvance = k.highAdvance;
        p->lowAdvance = k.lowAdvance;
        vostrel::StripChannels layout;
        layout.outputLfe = k.outputLfe;
        // Called after each case's fields are set, so the strip reads this case's values, not the
        // previous one's.
        p->strip.takeSettings (p->settings(), layout);
        EXPECT_EQ (p->strip.sidechainPosition (k.channel, k.writeIndex), k.expected);
    }
}

TEST (DynamicsStage, processReadsTheSelectedDetectorAndState)
{
    // The processor-facing entry point: KNEE picks the state set, COMP_SC the detector. Channels 2
    // and 3 exist in the rings of the default (stereo) layout; channel 0's counters start one step in.
    auto p = std::make_unique<VostrelAudioProcessor>();
    p->strip.rings.ringSize = 100;
    p->strip.rings.writeIndex = 10;
    p->KNEE = false;
    p->LIMTHRESHOLD = T;
    p->LIMRATIO = 4.0f;
    p->limAttackSamples = 1;
    p->limReleaseSamples = 1;

    // hiNow holds the sample being processed; runDynamics rewrites it in place for that channel.
    p->strip.hiNow[2] = 0.9f;
    p->COMP_SC = false;
    p->strip.takeSettings (p->settings(), {});
    p->strip.runDynamics (2);
    EXPECT_NEAR (p->strip.hiNow[2], 0.6f, 2.0e-6);
    EXPECT_EQ (p->limAtk[2].load(), 1);
    // With KNEE false only the limiter counters move; the compressor set is untouched.
    EXPECT_EQ (p->compAtk[2].load(), 0);

    p->strip.hiNow[3] = 0.9f;
    // The side-chain ring of the default processor is all zero, so channel 3 must pass unchanged.
    p->COMP_SC = true; // side-chain ring still silent
    p->strip.takeSettings (p->settings(), {});
    p->strip.runDynamics (3);
    EXPECT_EQ (p->strip.hiNow[3], 0.9f);
    // With no delays configured the read position equals the write index 10, so this is the
    // detector that the next call sees.
    p->strip.rings[vostrel::sidechainRing] (3, 10) = 0.7f;
    p->strip.runDynamics (3);
    EXPECT_NEAR (p->strip.hiNow[3], 0.6f, 2.0e-6);
    // limLast records the side-chain detector value 0.7, not the sample 0.9.
    EXPECT_EQ (p->strip.limLast[3], 0.7f);
}

//==============================================================================
// Whole blocks through the processor.

namespace
{
// Both stages get the same threshold, ratio, mix and 8/16-sample lengths, so KNEE alone decides
// which one shapes the output.
void setDynamics (VostrelAudioProcessor& p, bool knee, float ratio, float mix)
{
    p.OUTCOMPRESSOR = true;
    p.KNEE = knee;
    p.THRESHOLD = T;
    p.RATIO = ratio;
    p.COMPMIX = mix;
    p.compAttackSamples = 8.0f;
    p.compReleaseSamples = 16.0f;
    p.LIMTHRESHOLD = T;
    p.LIMRATIO = ratio;
    p.LIMMIX = mix;
    p.limAttackSamples = 8;
    p.limReleaseSamples = 16;
}
} // namespace

TEST (DynamicsProcessor, offPassesUnchanged)
{
    for (bool knee : {true, false})
    {
        ProcessorHarness h (Set::mono(), Set::mono());
        setDynamics (*h.p, knee, 100.0f, 1.0f);
        // A threshold of 0.01 would make nearly every sample act if either stage ran.
        h.p->THRESHOLD = h.p->LIMTHRESHOLD = 0.01f;
        h.p->OUTCOMPRESSOR = false;
        auto buffer = h.makeBuffer (512);
        juce::Random rng (3);
        for (int i = 0; i < 512; ++i)
            buffer.setSample (0, i, rng.nextFloat() * 1.8f - 0.9f);
        const juce::AudioBuffer<float> input (buffer);
        h.run (buffer);
        for (int i = 0; i < 512; ++i)
            ASSERT_EQ (buffer.getSample (0, i), input.getSample (0, i)) << i;
        // Both counters read 1 after 512 loud samples, so neither stage stepped them while
        // OUTCOMPRESSOR was off.
        EXPECT_EQ (h.p->compAtk[0].load(), 1);
        EXPECT_EQ (h.p->limAtk[0].load(), 1);
    }
}

TEST (DynamicsProcessor, steadyToneAfterFullAttack)
{
    struct Case
    {
        bool knee;
        float ratio, mix, magnitude;
    };
    // Compressor R 100: 0.5 + 0.367879 × 0.4 = 0.64715. Limiter R 4: 0.6. Mix 0 leaves 0.9 for
    // both.
    const Case cases[] = {
        {true, 100.0f, 1.0f, (float) (T + 0.367879 * 0.4)},
        {false, 4.0f, 1.0f, 0.6f},
        {true, 100.0f, 0.0f, 0.9f},
        {false, 4.0f, 0.0f, 0.9f},
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE (testing::Message() << (k.knee ? "compressor" : "limiter") << " mix " << k.mix);
        ProcessorHarness h (Set::mono(), Set::mono());
        setDynamics (*h.p, k.knee, k.ratio, k.mix);
        auto buffer = h.makeBuffer (64);
        for (int i = 0; i < 64; ++i)
            buffer.setSample (0, i, i % 2 == 0 ? 0.9f : -0.9f); // steady magnitude: attack throughout
        h.run (buffer);
        // Checked only from sample 16 on, well after the eight-sample attack ramp has finished.
        for (int i = 16; i < 64; ++i)
            ASSERT_NEAR (buffer.getSample (0, i), i % 2 == 0 ? k.magnitude : -k.magnitude, 2.0e-6) << i;
        const auto& attack = k.knee ? h.p->compAtk : h.p->limAtk;
        const auto& release = k.knee ? h.p->compRel : h.p->limRel;
        EXPECT_EQ (attack[0].load(), 8);
        EXPECT_EQ (release[0].load(), 16);
    }
}

TEST (DynamicsProcessor, sidechainDetector)
{
    // Stereo with identical channels, so the routing passes them at unity; the side-chain bus alone
    // decides whether the dynamics act.
    struct Case
    {
        bool knee;
        float sidechain;
        bool acts;
    };
    // The same threshold cases as the single-stage test, now with the detector taken from the
    // processor's side-chain bus.
    const Case cases[] = {{true, T, true}, {false, T, false}, {true, 0.0f, false},
                          {false, 0.0f, false}, {false, 0.9f, true}, {true, -0.9f, true}};
    for (const auto& k : cases)
    {
        SCOPED_TRACE (testing::Message() << (k.knee ? "compressor" : "limiter") << " side-chain " << k.sidechain);
        ProcessorHarness h (Set::stereo(), Set::stereo());
        setDynamics (*h.p, k.knee, 100.0f, 1.0f);
        h.p->COMP_SC = true;
        auto buffer = h.makeBuffer (64);
        for (int i = 0; i < 64; ++i)
        {
            buffer.setSample (0, i, 0.9f);
            buffer.setSample (1, i, 0.9f);
            buffer.setSample (h.sidechainChannel(), i, k.sidechain);
            buffer.setSample (h.sidechainChannel() + 1, i, k.sidechain);
        }
        h.run (buffer);
        for (int c = 0; c < 2; ++c)
        {
            const float last = buffer.getSample (c, 63);
            if (k.acts)
                EXPECT_LT (last, 0.85f) << c;
            else
                EXPECT_EQ (last, 0.9f) << c;
        }
    }
}

TEST (DynamicsProcessor, everyChannelOf712IsLimitedIndependently)
{
    ProcessorHarness h (Set::create7point1point2(), Set::create7point1point2());
    ASSERT_EQ (h.p->getTotalNumOutputChannels(), 10);
    setDynamics (*h.p, false, 4.0f, 1.0f);
    auto buffer = h.makeBuffer (64);
    for (int c = 0; c < 10; ++c)
        for (int i = 0; i < 64; ++i)
            buffer.setSample (c, i, 1.8f); // the LFE routing at SUBLVL 50 halves every channel to 0.9
    h.run (buffer);
    for (int c = 0; c < 10; ++c)
    {
        SCOPED_TRACE (c);
        // R 4 on 0.9 gives 0.5 + 0.4/4 = 0.6 on each of the 10 channels, so none shares another's
        // envelope.
        EXPECT_NEAR (buffer.getSample (c, 63), 0.6f, 2.0e-6);
        EXPECT_EQ (h.p->limAtk[c].load(), 8);
    }
    // Channel 0 starts one step into its ramp, the others from rest.
    EXPECT_NEAR (buffer.getSample (0, 0), T + 0.4 / (3.0 * 2.0 / 8.0 + 1.0), 2.0e-6);
    EXPECT_NEAR (buffer.getSample (1, 0), T + 0.4 / (3.0 * 1.0 / 8.0 + 1.0), 2.0e-6);
}

TEST (DynamicsProcessor, constructionLengthsAndSilentInputStayFinite)
{
    // Without an editor the attack and release lengths keep their construction value 0.
    struct Case
    {
        bool knee, sidechainOn;
        float main, sidechain;
    };
    const Case cases[] = {{true, false, 0.9f, 0.0f}, {false, false, 0.9f, 0.0f}, {true, true, 0.0f, 0.9f},
                          {false, true, 0.0f, 0.9f}, {true, true, 0.9f, 0.9f}, {false, true, 0.3f, 0.9f}};
    for (const auto& k : cases)
    {
        SCOPED_TRACE (testing::Message() << (k.knee ? "compressor" : "limiter") << " sc " << k.sidechainOn
                                         << " main " << k.main);
        ProcessorHarness h (Set::stereo(), Set::stereo());
        h.p->OUTCOMPRESSOR = true;
        h.p->KNEE = k.knee;
        h.p->COMP_SC = k.sidechainOn;
        h.p->THRESHOLD = h.p->LIMTHRESHOLD = 0.1f;
        h.p->RATIO = h.p->LIMRATIO = 50.0f;
        auto buffer = h.makeBuffer (128);
        juce::Random rng (11);
        for (int i = 0; i < 128; ++i)
        {
            const float s = k.main * (rng.nextFloat() * 2.0f - 1.0f);
            // The first sample is set to the full main level, so an attack starts at once, before
            // the random values.
            buffer.setSample (0, i, i == 0 ? k.main : s);
            buffer.setSample (1, i, i == 0 ? k.main : s);
            // The side-chain alternates between +1 and −0.5 of its level, so its magnitude rises
            // and falls and both branches run.
            buffer.setSample (h.sidechainChannel(), i, k.sidechain * (i % 3 == 0 ? 1.0f : -0.5f));
        }
        h.run (buffer);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 128; ++i)
            {
                const float y = buffer.getSample (c, i);
                ASSERT_TRUE (finite (y)) << c << " " << i;
                // A silent main signal must stay exactly 0 under a loud side-chain; the stage
                // returns a zero x unchanged.
                if (k.main == 0.0f)
                    ASSERT_EQ (y, 0.0f) << c << " " << i;
                ASSERT_LE (std::abs (y), 1.0f);
            }
    }
}

//==============================================================================
// The run and the per-sample step against the transfer written out plainly: the stage remembers
// what each counter value gives, and must give exactly (bit for bit) what working it out anew gives,
// also when the settings change, when lengths exceed what it remembers per phase, and when counters
// come from outside (an editor's rescale).

namespace
{
/** The compressor and limiter step by step, in single precision with the library's exp and pow. */
struct Model
{
    float last = 0.0f;
    int attack = 0, release = 0;

    // Turns a scaled length into a counter: zero, negative or NaN products give 0, and large or
    // infinite ones are capped at 2e9 so the int conversion cannot overflow.
    static int counter (float v)
    {
        if (! (v > 0.0f))
            return 0;
        return v < 2.0e9f ? (int) v : 2000000000;
    }

    static float blend (float x, float magnitude, float mix)
    {
        // A zero x is returned as is, which keeps −0.0. Otherwise the wet magnitude takes x's sign
        // and is mixed with the dry sample.
        return x == 0.0f ? x : std::copysign (magnitude * mix, x) + (1.0f - mix) * x;
    }

    /** Returns the new sample; `acts` says whether the detector passes the threshold. */
    template <typename Settings>
    float step (bool knee, bool acts, float x, float d, const Settings& s)
    {
        // Equal magnitudes count as attacking. A NaN detector makes both comparisons false, so x
        // is returned and last is left alone.
        const float level = std::abs (d), lastLevel = std::abs (last);
        const bool attacking = level >= lastLevel;
        if (! acts || (! attacking && ! (lastLevel > level)))
            return x;
        last = d;
        const float a = (float) s.attack, r = (float) s.release;
        float f;
        if (attacking)
        {
            // The compressor compares against a float length, so a length of 240.5 lets the
            // counter reach 241. The limiter compares against the whole-sample length.
            if (knee ? (float) attack < a : attack < (int) s.attack)
                ++attack;
            // An attack length of 0 gives f = 1, full effect at once; the release counter then
            // follows as trunc(release length × f).
            f = a > 0.0f ? (float) attack / a : 1.0f;
            release = counter (r * f);
        }
        else
        {
            if (release > 0)
                --release;
            // A release length of 0 gives f = 0, unity at once; the attack is rescaled from the
            // release progress, e.g. A 8, R 16, release 15 gives trunc(8 × 15/16) = 7.
            f = r > 0.0f ? (float) release / r : 0.0f;
            attack = counter (a * f);
        }
        const float excess = std::abs (x) - s.threshold;
        if (knee)
            return blend (x, s.threshold + std::pow (std::exp (-f), 1.0f / (100.0f - s.ratio + 1.0f)) * excess, s.mix);
        // At f = 0 the divisor is 1, and at f = 1 it equals R.
        return blend (x, s.threshold + excess / ((s.ratio - 1.0f) * f + 1.0f), s.mix);
    }
};

// Comparing bit patterns tells −0.0 from 0.0 and makes a NaN fail, where float equality would
// treat each of these differently.
std::uint32_t bits (float v)
{
    std::uint32_t b;
    std::memcpy (&b, &v, sizeof b);
    return b;
}
} // namespace

TEST (DynamicsStage, runAndStepGiveExactlyWhatTheTransferGives)
{
    struct Case
    {
        const char* name;
        bool knee, sidechain;
        float attack, release; // lengths in samples (whole for the limiter)
        float ratio, mix;
    };
    // Lengths built from this span push attack or release past what the stage remembers per phase,
    // so that path is exercised.
    const int span = Dynamics::stepSpan;
    const Case cases[] = {
        {"compressor, short lengths", true, false, 7.0f, 23.0f, 20.0f, 0.8f},
        {"compressor, fractional lengths", true, false, 240.5f, 3840.25f, 4.0f, 0.7f},
        {"compressor, release longer than remembered", true, false, 300.0f, 3.0f * span + 17.0f, 100.0f, 1.0f},
        {"compressor, both longer than remembered", true, true, span + 5.0f, 2.0f * span - 3.0f, 1.0f, 0.5f},
        {"compressor, lengths 0", true, false, 0.0f, 0.0f, 50.0f, 1.0f},
        {"compressor, infinite release", true, false, 10.0f, std::numeric_limits<float>::infinity(), 60.0f, 1.0f},
        {"limiter, short lengths", false, false, 7.0f, 23.0f, 8.0f, 1.0f},
        {"limiter, release longer than remembered", false, true, 240.0f, 2.0f * span + 1.0f, 100.0f, 0.3f},
        {"limiter, lengths 0", false, false, 0.0f, 0.0f, 4.0f, 1.0f},
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.name);
        // Reseeded per case, so every case sees the same input sequence.
        std::mt19937 rng (3);
        std::uniform_real_distribution<float> level (-1.0f, 1.0f);
        std::uniform_int_distribution<int> runLength (1, 700);

        // run processes whole blocks through processRun, and single goes sample by sample through
        // compress or limit; each has its own state, and both are held to the Model.
        Dynamics run, single;
        float runLast = 0.0f, singleLast = 0.0f;
        std::atomic<int> runAttack {0}, runRelease {0}, singleAttack {0}, singleRelease {0};
        Model model;

        DynamicsSettings s;
        s.knee = k.knee;
        s.sidechain = k.sidechain;
        s.comp = {0.2f, k.ratio, k.mix, k.attack, k.release};
        s.lim = {0.2f, k.ratio, k.mix, (int) k.attack, (int) k.release};

        const int ringSize = 997;
        std::vector<float> side (ringSize);
        int position = 0, total = 0;
        for (int block = 0; block < 120; ++block)
        {
            // Every so often the settings move (stale remembered steps must not be used), or the
            // counters are set from outside (negative, past the lengths) as an editor's rescale does.
            if (block % 17 == 16)
            {
                // Ratios cycle through 1, 25, 49, 73 and 97, and each release grows by one sample,
                // so anything remembered for the old settings becomes wrong.
                s.comp.ratio = s.lim.ratio = 1.0f + (float) (block % 5) * 24.0f;
                s.comp.release += 1.0f;
                s.lim.release += 1;
            }
            if (block % 23 == 22)
            {
                // Counters set below zero or past the lengths, from which the stage must continue
                // exactly as the Model does.
                const int a = block % 2 == 0 ? -3 : (int) k.attack + 40, r = block % 3 == 0 ? -1 : (int) k.release + 9;
                model.attack = a;
                model.release = r;
                runAttack = singleAttack = a;
                runRelease = singleRelease = r;
            }

            const int n = runLength (rng);
            std::vector<float> x (n);
            for (int i = 0; i < n; ++i)
            {
                // Loud and quiet stretches, held values (equal magnitudes attack), silence and NaNs.
                const float scale = (total + i) / 900 % 3 == 2 ? 0.1f : 1.0f;
                // Every 50 samples, three values repeat the previous one; equal magnitudes take
                // the attack branch.
                x[i] = (total + i) % 50 < 3 ? x[std::max (i - 1, 0)] : scale * level (rng);
                if ((total + i) % 311 == 0)
                    x[i] = 0.0f;
                // The ring is written at position + i with wrap, and every 401st side-chain value
                // is NaN.
                side[(position + i) % ringSize] = (total + i) % 401 == 0 ? std::numeric_limits<float>::quiet_NaN()
                                                                         : scale * level (rng);
            }
            auto y = x;
            // Processes y in place over n samples, reading the detector ring from position and
            // wrapping at ringSize.
            run.processRun (s, y.data(), n, side.data(), position, ringSize, {runLast, runAttack, runRelease},
                            {runLast, runAttack, runRelease});

            for (int i = 0; i < n; ++i)
            {
                // This is the same detector value that processRun reads from the ring for sample
                // i.
                const float d = k.sidechain ? side[(position + i) % ringSize] : x[i];
                const float expected = k.knee ? model.step (true, std::abs (d) >= s.comp.threshold, x[i], d, s.comp)
                                              : model.step (false, std::abs (d) > s.lim.threshold, x[i], d, s.lim);
                const float got = k.knee ? single.compress (x[i], d, {singleLast, singleAttack, singleRelease}, s.comp)
                                         : single.limit (x[i], d, {singleLast, singleAttack, singleRelease}, s.lim);
                // Both the per-sample call and the block run must match the Model to the bit, not
                // within a tolerance.
                ASSERT_EQ (bits (got), bits (expected)) << "sample " << total + i << ": " << got << " instead of " << expected;
                ASSERT_EQ (bits (y[i]), bits (expected)) << "run, sample " << total + i;
                ASSERT_EQ (singleAttack.load(), model.attack) << "sample " << total + i;
                ASSERT_EQ (singleRelease.load(), model.release) << "sample " << total + i;
            }
            // The block run's counters are visible only after the whole block, so they are
            // compared once per block.
            ASSERT_EQ (runAttack.load(), model.attack) << "after block " << block;
            ASSERT_EQ (runRelease.load(), model.release) << "after block " << block;
            ASSERT_EQ (bits (runLast), bits (model.last)) << "after block " << block;
            // Advanced by n so the next block reads the ring where this one stopped.
            position = (position + n) % ringSize;
            total += n;
        }
    }
}
