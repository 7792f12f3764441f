#include <gtest/gtest.h>

#include "PluginProcessor.h"
#include "dsp/GateExpander.h"

#include <cmath>
#include <memory>
#include <random>
#include <algorithm>
#include <vector>

namespace
{
struct Segment
{
    int samples;
    float detector; // the side-chain sample; also the own signal unless `signal` is set
    float signal = 0.0f;
};

struct Case
{
    const char* name;
    GateExpander::Settings settings;
    float lookAhead;
    std::vector<Segment> input;
    std::vector<float> expected; // output samples (gains when the signal is 1)
};

GateExpander::Settings gateSettings (float attack, float hold, float release, float threshold = 0.5f)
{
    GateExpander::Settings s;
    s.enabled = true;
    s.expanderMode = false;
    s.gateThreshold = threshold;
    s.gateAttack = attack;
    s.gateHold = hold;
    s.gateRelease = release;
    return s;
}

GateExpander::Settings expanderSettings (float attack, float hold, float release, float ratio)
{
    GateExpander::Settings s;
    s.enabled = true;
    s.expanderMode = true;
    s.expThreshold = 0.5f;
    s.expAttack = attack;
    s.expHold = hold;
    s.expRelease = release;
    s.expRatio = ratio;
    return s;
}

// Runs the input through channel 2 of a fresh stage on a 64-sample ring and returns its output.
std::vector<float> run (const Case& tc)
{
    auto dehum = std::make_unique<ChannelRing>();
    auto sidechain = std::make_unique<ChannelRing>();
    auto stage = std::make_unique<GateExpander>();
    const int ringSize = 64, c = 2;

    std::vector<float> out;
    int w = 0;
    for (const auto& seg : tc.input)
        for (int n = 0; n < seg.samples; ++n)
        {
            w = (w + 1) % ringSize;
            (*sidechain) (c, w) = seg.detector;
            (*dehum) (c, w) = tc.settings.sidechain ? seg.signal : seg.detector;
            stage->prepare (tc.settings);
            const int lookRead = GateExpander::lookAheadRead (w, tc.lookAhead, ringSize);
            out.push_back (stage->process (*dehum, *sidechain, c, w, w, lookRead));
        }
    return out;
}
} // namespace

TEST (GateExpander, RampsHoldAndFloors)
{
    // Detector and signal are one sample stream here (1 above the 0.5 threshold, 0.1 or 0 below),
    // so an output of 1 is a gain of 1. Expected values worked out from the ramp rules: gain =
    // attack counter / A while above, release counter / R once the hold has run out, counters
    // converted into each other at every sample so the gain is continuous.
    auto withLevel = gateSettings (1.0f, 0.0f, 1.0f);
    withLevel.enabled = false;
    withLevel.inputLevel = 2.5f;

    auto sidechained = gateSettings (4.0f, 0.0f, 5.0f);
    sidechained.sidechain = true;

    auto gateExact = gateSettings (4.0f, 3.0f, 5.0f, 1.0f);

    const Case cases[] = {
        {"gate closed from construction", gateSettings (4.0f, 3.0f, 5.0f), 0.0f, {{6, 0.1f}}, {0, 0, 0, 0, 0, 0}},
        {"gate opening 0, 1/A, 2/A ... then 1", gateSettings (4.0f, 3.0f, 5.0f), 0.0f, {{7, 1.0f}},
         {0, 0.25f, 0.5f, 0.75f, 1, 1, 1}},
        {"gate hold for trunc(H), then a linear fall over R",
         gateSettings (4.0f, 3.7f, 5.0f),
         0.0f,
         {{6, 1.0f}, {10, 1.0e-3f}},
         {0, 0.25f, 0.5f, 0.75f, 1, 1, 1e-3f, 1e-3f, 1e-3f, 1e-3f, 0.8e-3f, 0.6e-3f, 0.4e-3f, 0.2e-3f, 0, 0}},
        {"gate reopening mid-fall continues from the release position",
         gateSettings (4.0f, 3.0f, 5.0f),
         0.0f,
         {{6, 1.0f}, {6, 1.0e-3f}, {3, 1.0f}},
         {0, 0.25f, 0.5f, 0.75f, 1, 1, 1e-3f, 1e-3f, 1e-3f, 1e-3f, 0.8e-3f, 0.6e-3f, 0.5f, 0.75f, 1}},
        {"detector equal to the threshold counts as below",
         gateExact,
         0.0f,
         {{6, 1.5f}, {6, 1.0f}},
         {0, 0.375f, 0.75f, 1.125f, 1.5f, 1.5f, 1, 1, 1, 1, 0.8f, 0.6f}},
        {"gate attack of 1.5 samples opens to 1, not 2/1.5", gateSettings (1.5f, 0.0f, 1.0f), 0.0f, {{4, 1.0f}},
         {0, 1.0f / 1.5f, 1, 1}},
        {"zero lengths act as one sample", gateSettings (0.0f, 0.0f, 0.0f), 0.0f, {{3, 1.0f}, {3, 0.2f}},
         {0, 1, 1, 0.2f, 0, 0}},
        {"expander from 1/Q, opening, holding and falling back to 1/Q",
         expanderSettings (2.0f, 1.0f, 3.0f, 4.0f),
         0.0f,
         {{5, 1.0f}, {8, 0.01f}},
         {0.25f, 0.4f, 1, 1, 1, 0.01f, 0.01f, 0.005f, 0.01f / 3.0f, 0.0025f, 0.0025f, 0.0025f, 0.0025f}},
        {"expander with ratio 1 passes", expanderSettings (2.0f, 1.0f, 3.0f, 1.0f), 0.0f, {{2, 1.0f}, {2, 0.1f}},
         {1, 1, 0.1f, 0.1f}},
        {"side-chain opens the gate on a quiet own signal",
         sidechained,
         0.0f,
         {{6, 1.0f, 0.01f}, {2, 0.0f, 0.01f}},
         {0, 0.0025f, 0.005f, 0.0075f, 0.01f, 0.01f, 0.01f, 0.008f}},
        {"look-ahead of 2.5 rounds to 2: the gain acts two samples back",
         gateSettings (1.0f, 0.0f, 1.0f, 0.05f),
         2.5f,
         {{1, 0.0f}, {1, 0.1f}, {1, 0.2f}, {1, 0.3f}, {1, 0.4f}},
         {0, 0, 0, 0.1f, 0.2f}},
        {"gate off: input level times the input, without the look-ahead", withLevel, 3.0f, {{3, 0.1f}, {1, 1.0f}},
         {0.25f, 0.25f, 0.25f, 2.5f}},
    };

    for (const auto& tc : cases)
    {
        SCOPED_TRACE (tc.name);
        const auto out = run (tc);
        ASSERT_EQ (out.size(), tc.expected.size());
        for (size_t i = 0; i < out.size(); ++i)
            EXPECT_NEAR (out[i], tc.expected[i], 1.0e-6f * std::max (1.0f, std::abs (tc.expected[i])))
                << "sample " << i;
    }
}

TEST (GateExpander, LookAheadReadStaysInsideTheRing)
{
    struct ReadCase
    {
        int writeIndex;
        float lookAhead;
        int ringSize, expected;
    };
    const ReadCase cases[] = {
        {10, 2.5f, 64, 8},    // ties to even
        {10, 3.5f, 64, 6},
        {1, 3.0f, 64, 62},    // wraps once
        {5, 200.0f, 64, 61},  // longer than the ring: 200 = 3 rings + 8
        {0, std::nanf (""), 64, 0},
        {7, -4.0f, 64, 7},
    };
    for (const auto& tc : cases)
        EXPECT_EQ (GateExpander::lookAheadRead (tc.writeIndex, tc.lookAhead, tc.ringSize), tc.expected)
            << tc.writeIndex << " - " << tc.lookAhead;
}

TEST (GateExpander, GateAndExpanderKeepSeparateCounters)
{
    // Opening the gate leaves the expander where it was: still closed at 1/Q.
    auto dehum = std::make_unique<ChannelRing>();
    auto sidechain = std::make_unique<ChannelRing>();
    auto stage = std::make_unique<GateExpander>();
    auto s = gateSettings (2.0f, 0.0f, 2.0f);
    s.expRatio = 4.0f;
    s.expThreshold = 0.5f;
    s.expAttack = 2.0f;
    s.expRelease = 2.0f;

    for (int w = 1; w <= 4; ++w)
    {
        (*dehum) (0, w) = 1.0f;
        stage->prepare (s);
        stage->process (*dehum, *sidechain, 0, w, w, w);
    }
    EXPECT_EQ (stage->gateAtk[0].load(), 2);
    EXPECT_EQ (stage->expAtk[0].load(), 0);

    s.expanderMode = true;
    (*dehum) (0, 5) = 1.0f;
    stage->prepare (s);
    EXPECT_FLOAT_EQ (stage->process (*dehum, *sidechain, 0, 5, 5, 5), 0.25f);
}

TEST (GateExpander, StripGatesTheDelayedSignalFromTheSideChainBus)
{
    // Wiring in the processor: the gate reads the eraser's output at the look-ahead position and,
    // with NG_SC, detects on the side-chain bus (the channels after the main input).
    auto p = std::make_unique<VostrelAudioProcessor>();
    p->prepareToPlay (48000.0, 64);
    juce::AudioBuffer<float> buffer (std::max (p->getTotalNumInputChannels(), p->getTotalNumOutputChannels()), 64);
    juce::MidiBuffer midi;
    const int sidechainChannel = p->getBus (true, 0)->getNumberOfChannels();

    p->NOISEGATE = true;
    p->NG_LOG = false;
    p->NG_SC = true;
    p->NG_THRESHOLD = 0.5f;
    p->gateAttackSamples = 1.0f;
    p->gateReleaseSamples = 1.0f;
    p->gateHoldSamples = 0.0f;
    p->lookAheadSamples = 3.0f;
    p->INPUTLVL = 2.0f;

    for (bool keyed : {false, true})
    {
        buffer.clear();
        for (int i = 0; i < 64; ++i)
        {
            buffer.setSample (0, i, 0.01f * (float) (i + 1)); // well below the threshold itself
            buffer.setSample (sidechainChannel, i, keyed ? 1.0f : 0.0f);
        }
        p->processBlock (buffer, midi);

        const int ringSize = p->strip.rings.ringSize;
        const int last = p->strip.rings.writeIndex;
        for (int back = 0; back < 32; ++back)
        {
            const int pos = ((last - back) % ringSize + ringSize) % ringSize;
            const int delayed = ((pos - 3) % ringSize + ringSize) % ringSize;
            const float expected = keyed ? 2.0f * p->strip.rings[vostrel::dehumRing] (0, delayed) : 0.0f;
            ASSERT_FLOAT_EQ (p->strip.rings[vostrel::gateRing] (0, pos), expected) << (keyed ? "keyed" : "unkeyed") << ", " << back;
        }
    }
}

TEST (GateExpander, RunsMatchTheSampleBySampleStage)
{
    // processRun over runs of any length gives exactly what process() gives sample by sample, and
    // leaves the same counters: gate and expander, own and side-chain detectors, lengths that are not
    // whole samples, the gate off (level only) and a look-ahead.
    auto sidechained = gateSettings (7.5f, 20.0f, 30.0f, 0.3f);
    sidechained.sidechain = true;
    auto levelOnly = gateSettings (4.0f, 3.0f, 5.0f);
    levelOnly.enabled = false;
    levelOnly.inputLevel = 0.7f;
    auto expanderLevel = expanderSettings (12.3f, 40.0f, 55.5f, 6.0f);
    expanderLevel.inputLevel = 1.5f;

    struct RunCase
    {
        const char* name;
        GateExpander::Settings settings;
        int look;
    };
    const RunCase cases[] = {
        {"gate", gateSettings (7.5f, 20.0f, 30.0f, 0.3f), 5},
        {"gate, one-sample ramps", gateSettings (1.0f, 0.0f, 1.0f, 0.3f), 0},
        {"gate keyed from the side-chain", sidechained, 3},
        {"expander", expanderLevel, 9},
        {"level only", levelOnly, 4},
    };
    const int runLengths[] = {1, 2, 17, 64, 300, 3, 511};
    const int ringSize = 1024, c = 1; // longer than a run plus its look-ahead, as the strip keeps its stretches

    for (const auto& tc : cases)
    {
        SCOPED_TRACE (tc.name);
        auto dehum = std::make_unique<ChannelRing>();
        auto sidechain = std::make_unique<ChannelRing>();
        auto byRun = std::make_unique<GateExpander>();
        auto bySample = std::make_unique<GateExpander>();
        // Bursts of noise around the threshold, so both sides and every transition come up often;
        // and stretches that hold the gate shut (quiet) or open (a full-scale square wave), whose
        // counters stop moving.
        std::minstd_rand gen (11);
        std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
        const auto sample = [&] (int t)
        {
            const float v = noise (gen);
            if (t % 1200 < 300)
                return 0.01f * v;
            if (t % 1200 < 600)
                return t % 2 == 0 ? 0.6f : -0.6f;
            return v * (((t / 40) % 3) == 0 ? 0.05f : 0.6f);
        };

        int w = 0, t = 0;
        std::vector<float> own ((size_t) ringSize), side ((size_t) ringSize), out;
        for (int round = 0; round < 3; ++round)
            for (int n : runLengths)
            {
                // Per-sample reference first, keeping what it produced.
                std::vector<float> expected;
                const int w0 = w;
                for (int k = 0; k < n; ++k)
                {
                    (*dehum) (c, w) = sample (t);
                    (*sidechain) (c, w) = sample (t + 7);
                    ++t;
                    bySample->prepare (tc.settings);
                    const int look = w - tc.look < 0 ? w - tc.look + ringSize : w - tc.look;
                    expected.push_back (bySample->process (*dehum, *sidechain, c, w, w, look));
                    w = w + 1 == ringSize ? 0 : w + 1;
                }
                // The same positions as runs between ring wraps.
                out.assign ((size_t) n, 0.0f);
                byRun->prepare (tc.settings);
                const float* d = dehum->channel (c);
                const float* sc = sidechain->channel (c);
                for (int k = 0, p = w0; k < n;)
                {
                    const int l = p - tc.look < 0 ? p - tc.look + ringSize : p - tc.look;
                    const int m = std::min ({n - k, ringSize - p, ringSize - l});
                    byRun->processRun (c, d + p, sc + p, d + l, out.data() + k, m);
                    k += m;
                    p = p + m == ringSize ? 0 : p + m;
                }
                for (int k = 0; k < n; ++k)
                    ASSERT_EQ (out[(size_t) k], expected[(size_t) k]) << "sample " << t - n + k;
                for (auto counters : {&GateExpander::gateAtk, &GateExpander::gateHold, &GateExpander::gateRel,
                                       &GateExpander::expAtk, &GateExpander::expHold, &GateExpander::expRel})
                    ASSERT_EQ (((*byRun).*counters)[c].load(), ((*bySample).*counters)[c].load());
            }
    }
}
