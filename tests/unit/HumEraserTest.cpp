#include <gtest/gtest.h>

#include "NaiveHumSearch.h"
#include "PluginProcessor.h"
#include "dsp/HumEraser.h"

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <random>

namespace
{
constexpr double twoPi = 6.283185307179586;

// Fills channel 0 so that position writeIndex holds time 0 and position writeIndex - m holds time
// -m, as if the ring had been written continuously up to now.
void fillHistory (ChannelRing& ring, int ringSize, int writeIndex, const std::function<float (int)>& atTime)
{
    for (int m = 0; m < ringSize; ++m)
        ring (0, ((writeIndex - m) % ringSize + ringSize) % ringSize) = atTime (-m);
}

// 50 Hz-like hum with harmonics, exactly periodic in `period` samples.
float periodicHum (int time, int period)
{
    const double phase = (double) (((time % period) + period) % period) / period;
    return (float) (0.3 * std::sin (twoPi * phase + 0.3) + 0.1 * std::sin (3.0 * twoPi * phase + 1.0)
                    + 0.05 * std::sin (5.0 * twoPi * phase + 2.0) + 0.02 * std::sin (11.0 * twoPi * phase));
}

struct Learned
{
    std::unique_ptr<ChannelRing> ring = std::make_unique<ChannelRing>();
    std::unique_ptr<HumEraser> eraser = std::make_unique<HumEraser>();
};

// Learns channel 0 from the ring as it is, at sample index i of a block of n samples whose
// current sample is time 0.
void learnNow (Learned& l, int ringSize, int writeIndex, int eraserSetting, double rate,
               const std::function<float (int)>& atTime, int i = 0, int n = 512)
{
    std::vector<float> block ((size_t) n, 0.0f);
    block[(size_t) i] = atTime (0);
    const float* channels[] = {block.data()};
    l.eraser->learn (*l.ring, channels, 1, i, n, writeIndex, ringSize, eraserSetting, rate);
}

void learnChannel0 (Learned& l, int ringSize, int writeIndex, int eraserSetting, double rate,
                    const std::function<float (int)>& atTime, int i = 0, int n = 512)
{
    fillHistory (*l.ring, ringSize, writeIndex, atTime);
    learnNow (l, ringSize, writeIndex, eraserSetting, rate, atTime, i, n);
}

float noiseAt (int time)
{
    // Deterministic white noise by time, so the ring content does not depend on the fill order.
    std::minstd_rand gen ((unsigned) (time + 100000));
    gen.discard (3);
    return std::uniform_real_distribution<float> (-1.0f, 1.0f) (gen);
}
} // namespace

//==============================================================================
TEST (HumEraserLearning, FixedFrequencyTakesOnePeriodWithoutSearching)
{
    // Noise would make any search pick some other period; a fixed setting must not search.
    struct Case
    {
        int eraser;
        double rate;
        int expectedPeriod;
    };
    const Case cases[] = {
        {50, 48000.0, 960},
        {50, 44100.0, 882},
        {60, 32000.0, 533}, // 533.33 truncates
        {60, 48000.0, 800},
        {50, 192000.0, 3840},
        {50, 1.0e9, HumEraser::templateCapacity}, // clamped to what a template holds
        {60, 30.0, 1},                            // below one sample: one sample
    };

    for (const auto& tc : cases)
    {
        SCOPED_TRACE (::testing::Message() << "ERASER " << tc.eraser << " at " << tc.rate);
        Learned l;
        const int ringSize = 9001, writeIndex = 3, i = 100, n = 480;
        learnChannel0 (l, ringSize, writeIndex, tc.eraser, tc.rate, noiseAt, i, n);

        const int p = l.eraser->humPeriod[0];
        ASSERT_EQ (p, tc.expectedPeriod);
        EXPECT_EQ (l.eraser->humPhase[0], (n - i) % p);
        EXPECT_EQ (l.eraser->epaCompareLength, p >= 6 ? p / 6 : 0);

        // The template is the period ending two positions before the write position (times -p-1
        // ... -2, when the ring is long enough), wrapping around the ring as often as it needs.
        const float* t = l.eraser->humTemplate (0);
        for (int k = 0; k < p; ++k)
            ASSERT_EQ (t[k], noiseAt (-((p + 1 - k) % ringSize))) << "k " << k;
    }
}

TEST (HumEraserLearning, SettingsOutsideTheKnownOnesSearchAutomatically)
{
    for (int setting : {40, 0, -50})
    {
        int longest = 0, shortest = 0;
        HumEraser::candidateRange (setting, 48000.0, longest, shortest);
        EXPECT_EQ (longest, 4800) << setting;
        EXPECT_EQ (shortest, 24) << setting;
    }
}

TEST (HumEraserLearning, VectorisedSearchMatchesThePlainSearch)
{
    // Scores are compared exactly, so the choice must be the same period and template, including
    // spans that wrap the ring once (2P > ring) or several times (P > ring).
    struct Case
    {
        const char* name;
        int ringSize;
        int writeIndex;
        std::function<float (int)> signal;
    };
    const Case cases[] = {
        {"noise, long ring", 46273, 20000, noiseAt},
        {"hum in noise, 48 kHz ring", 7200, 5,
         [] (int t) { return periodicHum (t, 960) + 0.05f * noiseAt (t); }},
        {"detuned hum, ring shorter than the longest candidate", 3001, 0,
         [] (int t) { return (float) std::sin (twoPi * t * 50.3 / 48000.0) + 0.01f * noiseAt (t); }},
        {"two periods and noise", 12000, 11999,
         [] (int t) { return periodicHum (t, 700) + periodicHum (t, 1100) + 0.2f * noiseAt (t); }},
        {"silence", 8000, 77, [] (int) { return 0.0f; }},
    };

    for (const auto& tc : cases)
    {
        SCOPED_TRACE (tc.name);
        Learned l;
        fillHistory (*l.ring, tc.ringSize, tc.writeIndex, tc.signal);
        const NaiveHumSearch plain (l.ring->channel (0), tc.ringSize, tc.writeIndex, 4800, 24);
        learnNow (l, tc.ringSize, tc.writeIndex, 40, 48000.0, tc.signal);

        ASSERT_EQ (l.eraser->humPeriod[0], plain.period);
        for (int k = 0; k < plain.period; ++k)
            ASSERT_EQ (l.eraser->humTemplate (0)[k], plain.templ[(size_t) k]) << "k " << k;
    }
}

TEST (HumEraserLearning, AutomaticSearchSettlesOnTheLongestMultipleOfThePeriod)
{
    // A perfect match scores 0; every shorter candidate's quick score is then >= 0 and loses, so
    // the first perfect match from the top wins.
    struct Case
    {
        int period, expected;
    };
    const Case cases[] = {{960, 4800}, {700, 4200}, {1100, 4400}, {37, 4773}, {4800, 4800}};

    for (const auto& tc : cases)
    {
        SCOPED_TRACE (::testing::Message() << "period " << tc.period);
        Learned l;
        learnChannel0 (l, ChannelRing::capacity, 1234, 40, 48000.0,
                       [&] (int t) { return periodicHum (t, tc.period); });
        EXPECT_EQ (l.eraser->humPeriod[0], tc.expected);
    }
}

//==============================================================================
TEST (HumEraserErase, PhaseAdvancesOneSampleAndSubtractsTheTemplate)
{
    struct Case
    {
        const char* name;
        double rate; // ERASER 50 gives a period of rate / 50
        bool track;
    };
    const Case cases[] = {
        {"phase tracking off", 350.0, false},
        // A period below 6 samples compares nothing, so tracking never moves the phase.
        {"tracking with a 5-sample period", 250.0, true},
    };

    for (const auto& tc : cases)
    {
        SCOPED_TRACE (tc.name);
        Learned l;
        const int ringSize = 64, i = 3, n = 8;
        learnChannel0 (l, ringSize, 10, 50, tc.rate, noiseAt, i, n);
        const int p = l.eraser->humPeriod[0];
        int expectedPhase = (n - i) % p;
        ASSERT_EQ (l.eraser->humPhase[0], expectedPhase);

        for (int s = 0; s < 3 * p + 2; ++s)
        {
            const int read = (11 + s) % ringSize;
            const float x = 0.25f * (float) s;
            (*l.ring) (0, read) = x;
            const float expected = x - l.eraser->humTemplate (0)[expectedPhase];
            EXPECT_EQ (l.eraser->erase (*l.ring, 0, read, ringSize, tc.track), expected);
            expectedPhase = (expectedPhase + 1) % p;
            ASSERT_EQ (l.eraser->humPhase[0], expectedPhase) << "sample " << s;
        }
    }
}

TEST (HumEraserErase, TrackingMovesTowardsTheBetterAlignedNeighbour)
{
    // Ring and template hold the same exactly periodic hum. With the phase off by one the recent
    // input matches a neighbour better and the phase moves there before it is used; aligned, or on
    // silence (all three sums equal), it stays.
    struct Case
    {
        const char* name;
        int offset;   // added to the correct phase before the call
        bool silent;
        int expected; // correction applied by the call
    };
    const Case cases[] = {
        {"aligned", 0, false, 0},
        {"one early", -1, false, +1},
        {"one late", +1, false, -1},
        {"ties keep the phase", +1, true, 0},
    };

    for (const auto& tc : cases)
    {
        SCOPED_TRACE (tc.name);
        Learned l;
        const int period = 960, ringSize = 7200, writeIndex = 100;
        const auto hum = [&] (int t) { return tc.silent ? 0.0f : periodicHum (t, period); };
        learnChannel0 (l, ringSize, writeIndex, 50, 48000.0, hum, 0, 1);

        // Erase as the next sample would: read one behind, at time 0, which template index
        // (0 - (-p-1)) % p = 1 matches.
        const int correct = 1;
        l.eraser->humPhase[0] = (correct + tc.offset + period) % period;
        const float out = l.eraser->erase (*l.ring, 0, writeIndex, ringSize, true);
        const int used = (correct + tc.offset + tc.expected + period) % period;
        EXPECT_EQ (l.eraser->humPhase[0], (used + 1) % period);
        if (tc.expected == -tc.offset && ! tc.silent)
            EXPECT_EQ (out, 0.0f);
    }
}

TEST (HumEraserErase, RunsMatchTheSampleBySampleErase)
{
    // eraseRun over runs of every kind of length must give exactly what erase() gives sample by
    // sample: the same outputs bit for bit and the same phase, with tracking on a hum that drifts
    // against its template (so the phase does move), periods whose comparison is longer than the
    // stretches the tracking sums in, periods of a few samples, and reads that wrap the ring.
    struct Case
    {
        const char* name;
        double rate; // ERASER 50 gives a period of rate / 50
        int ringSize;
        bool epa;
    };
    const Case cases[] = {
        {"48 kHz, tracking", 48000.0, 1500, true},
        {"96 kHz, tracking compares 320 samples", 96000.0, 2500, true},
        {"7-sample period, tracking", 350.0, 64, true},
        {"5-sample period: tracking compares nothing", 250.0, 64, true},
        {"48 kHz, no tracking", 48000.0, 1500, false},
    };
    const int runLengths[] = {1, 2, 3, 17, 64, 511, 2, 1000, 5, 300};

    for (const auto& tc : cases)
    {
        SCOPED_TRACE (tc.name);
        Learned l;
        const int writeIndex = 40;
        const double period = tc.rate / 50.0;
        // The hum runs 0.4 % slow against the learned period, with a little noise.
        const auto drifting = [&] (int t)
        {
            return (float) (0.3 * std::sin (twoPi * t / (period * 1.004)) + 0.1 * std::sin (3.0 * twoPi * t / (period * 1.004)))
                   + 0.02f * noiseAt (t);
        };
        learnChannel0 (l, tc.ringSize, writeIndex, 50, tc.rate, [&] (int t) { return periodicHum (t, (int) period); });
        fillHistory (*l.ring, tc.ringSize, writeIndex, drifting);
        auto bySample = std::make_unique<HumEraser> (*l.eraser);

        int read = writeIndex, index = 0, moves = 0;
        std::vector<float> out;
        for (int round = 0; round < 2; ++round)
            for (int n : runLengths)
            {
                out.assign ((size_t) n, 0.0f);
                l.eraser->eraseRun (*l.ring, 0, read, tc.ringSize, tc.epa, index, index, out.data(), n);
                for (int k = 0; k < n; ++k)
                {
                    const int before = bySample->humPhase[0];
                    const float expected = bySample->erase (*l.ring, 0, read, tc.ringSize, tc.epa && ((index + k) & 1) != 0);
                    moves += bySample->humPhase[0] != (before + 1) % bySample->humPeriod[0];
                    ASSERT_EQ (out[(size_t) k], expected) << "sample " << index + k;
                    read = read + 1 == tc.ringSize ? 0 : read + 1;
                }
                ASSERT_EQ (l.eraser->humPhase[0], bySample->humPhase[0]) << "after sample " << index + n - 1;
                index += n;
            }
        if (tc.epa && l.eraser->epaCompareLength > 0)
            EXPECT_GT (moves, 0) << "the tracking never moved the phase";
    }
}

TEST (HumEraserErase, TrackingOnAStreamDecidesExactlyAsTheInOrderSums)
{
    // The ring is written as the strip writes it, run by run, and eraseRun follows with the write
    // count as its time. Its phase steps come from running sums where those settle them and from
    // the sums in order elsewhere; either way every step must be the one erase() takes. The stream
    // passes through the kinds of input that decide differently: hum under loud noise (the phase
    // wanders, so new alignments are summed afresh), a hum half a sample off the template (early
    // and on-time sums equal but for rounding: near ties), silence (exact ties), a sample far
    // beyond any term the running sums hold and a NaN; and a stretch where the block sizes are
    // odd, so the tracked samples are one or three apart.
    const int period = 960, ringSize = 4096, writeIndex = 40;
    Learned l;
    learnChannel0 (l, ringSize, writeIndex, 50, 48000.0, [&] (int t) { return periodicHum (t, period); });
    auto bySample = std::make_unique<HumEraser> (*l.eraser);
    ASSERT_EQ (l.eraser->humPeriod[0], period);

    const auto input = [&] (int t)
    {
        const int stretch = t / 6000;
        if (t == 31000)
            return 1.0e6f;
        if (t == 31500)
            return std::numeric_limits<float>::quiet_NaN();
        switch (stretch % 4)
        {
            case 0: return periodicHum (t, period) + 0.8f * noiseAt (t);
            case 1: return 0.5f * (periodicHum (t, period) + periodicHum (t - 1, period));
            case 2: return t % 6000 < 3000 ? 0.0f : periodicHum (t + 3, period);
            default: return 0.05f * periodicHum (t, period) + 0.01f * noiseAt (t);
        }
    };

    std::mt19937 rng (5);
    std::uniform_int_distribution<int> evenLength (1, 300), oddLength (0, 40);
    int w = writeIndex, index = 0;
    long long written = 0;
    std::vector<float> out;
    while (written < 48000)
    {
        const int n = written > 36000 ? 2 * oddLength (rng) + 1 : evenLength (rng);
        // Write the run's input, then erase it reading one position behind the writes.
        const int first = w + 1 == ringSize ? 0 : w + 1;
        for (int k = 0; k < n; ++k)
        {
            w = w + 1 == ringSize ? 0 : w + 1;
            (*l.ring) (0, w) = input ((int) written + k);
        }
        const int read = first == 0 ? ringSize - 1 : first - 1;
        out.assign ((size_t) n, 0.0f);
        l.eraser->eraseRun (*l.ring, 0, read, ringSize, true, index, written + 1, out.data(), n);
        for (int k = 0, h = read; k < n; ++k, h = h + 1 == ringSize ? 0 : h + 1)
        {
            const float expected = bySample->erase (*l.ring, 0, h, ringSize, ((index + k) & 1) != 0);
            if (! (std::isnan (expected) && std::isnan (out[(size_t) k])))
                ASSERT_EQ (out[(size_t) k], expected) << "sample " << written + k;
        }
        ASSERT_EQ (l.eraser->humPhase[0], bySample->humPhase[0]) << "after sample " << written + n - 1;
        written += n;
        index = (index + n) % 512; // the block index runs on and starts again
    }
    const auto& counts = l.eraser->trackingCounts;
    EXPECT_GT (counts.settled, 2 * counts.summed) << "the running sums should settle most steps";
    EXPECT_GT (counts.summed, 100) << "ties and near ties should go to the sums in order";
    EXPECT_GT (counts.fresh, 100) << "the wandering phase should need new alignments";
}

TEST (HumEraserErase, RunningSumsSettleOnlyTheStepsTheInOrderSumsTake)
{
    // Three comparisons whose exact sums lie closer together than the rounding of a float sum in
    // order: a large first term whose small followers round away, terms near a power of two, and
    // equal terms one of which is a unit in the last place off, and sums whose in-order rounding
    // reverses their order. Wherever the running sums (fresh,
    // with their error bound) settle a step, it has to be the step the in-order sums take.
    std::mt19937 rng (11);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    int settled = 0, open = 0;
    for (int terms : {16, 160, 800})
    {
        std::vector<float> zero ((size_t) terms, 0.0f);
        for (int trial = 0; trial < 3000; ++trial)
        {
            const int kind = trial % 4;
            const float big = 0.5f + unit (rng);
            std::vector<float> x[3];
            for (auto& v : x)
            {
                v.assign ((size_t) terms, 0.0f);
                for (int m = 0; m < terms; ++m)
                {
                    // x[terms - 1 - m] is the in-order sum's m-th term (the newest sample first).
                    float& term = v[(size_t) (terms - 1 - m)];
                    if (kind == 0)
                        term = m == 0 ? big : std::ldexp (unit (rng), -24);
                    else if (kind == 1)
                        term = 1.0f - std::ldexp (unit (rng), -22);
                    else
                        term = 0.25f;
                }
            }
            if (kind == 2)
                for (auto& v : x)
                    v[(size_t) (rng() % (unsigned) terms)] = std::nextafter (0.25f, unit (rng) < 0.5f ? 0.0f : 1.0f);
            if (kind == 0)
                x[rng() % 3][(size_t) (terms - 1)] = std::nextafter (big, 2.0f); // one first term a unit above
            if (kind == 3)
            {
                // The in-order sums reverse the order of the exact ones: followers that round away
                // behind a first term in one comparison, a first term a few units larger alone in
                // another. The third lies far off.
                const int a = (int) (rng() % 3), b = (a + 1 + (int) (rng() % 2)) % 3, c = 3 - a - b;
                float larger = big;
                for (int k = 1 + (int) (rng() % 400); k > 0; --k)
                    larger = std::nextafter (larger, 4.0f);
                for (int m = 0; m < terms; ++m)
                {
                    x[a][(size_t) (terms - 1 - m)] = m == 0 ? big : 0.45f * std::ldexp (1.0f, std::ilogb (big) - 23);
                    x[b][(size_t) (terms - 1 - m)] = m == 0 ? larger : 0.0f;
                    x[c][(size_t) (terms - 1 - m)] = m == 0 ? 2.0f * big : 0.0f;
                }
            }
            // One comparison moved apart by anything from far below to far above the rounding.
            if (kind != 3)
                x[rng() % 3][rng() % (unsigned) terms] += std::pow (10.0f, -9.0f + 6.0f * unit (rng)) * (float) terms;

            float inOrder[3];
            long long fixed[3];
            double error[3];
            bool fresh = true;
            for (int a = 0; a < 3; ++a)
            {
                float sum = 0.0f;
                for (int m = 0; m < terms; ++m)
                    sum += std::abs (x[a][(size_t) (terms - 1 - m)] - zero[0]);
                inOrder[a] = sum;
                fresh = HumEraser::freshSum (x[a].data(), zero.data(), terms - 1, terms - 1, terms, terms, terms, fixed[a],
                                             error[a])
                        && fresh;
            }
            ASSERT_TRUE (fresh);
            int step = 0;
            if (! HumEraser::settledPhaseStep (fixed, error, terms, step))
            {
                ++open;
                continue;
            }
            ++settled;
            const int expected = inOrder[1] > inOrder[0] ? -1 : (inOrder[1] > inOrder[2] ? 1 : 0);
            ASSERT_EQ (step, expected) << terms << " terms, trial " << trial << ": " << inOrder[0] << " "
                                       << inOrder[1] << " " << inOrder[2];
        }
    }
    EXPECT_GT (settled, 1000);
    EXPECT_GT (open, 1000);
}

TEST (HumEraserErase, ChannelThatNeverLearnedPassesItsInput)
{
    auto ring = std::make_unique<ChannelRing>();
    auto eraser = std::make_unique<HumEraser>();
    (*ring) (5, 17) = 0.75f;
    EXPECT_EQ (eraser->erase (*ring, 5, 17, 100, true), 0.75f);
    EXPECT_EQ (eraser->humPhase[5], 0);
}

//==============================================================================
namespace
{
// The processor with a periodic or drifting hum on channels 0 and 1.
struct Strip
{
    std::unique_ptr<VostrelAudioProcessor> p = std::make_unique<VostrelAudioProcessor>();
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    long time = 0;

    explicit Strip (double rate, int block = 512)
    {
        p->prepareToPlay (rate, block);
        buffer.setSize (std::max (p->getTotalNumInputChannels(), p->getTotalNumOutputChannels()), block);
    }

    /** Processes numSamples samples of hum(time) on channels 0 and 1; returns output channel 0. */
    std::vector<float> run (const std::function<float (long)>& hum, int numSamples)
    {
        std::vector<float> out;
        const int block = buffer.getNumSamples();
        for (int done = 0; done < numSamples; done += block)
            for (float x : processBlock (hum))
                out.push_back (x);
        return out;
    }

    std::vector<float> processBlock (const std::function<float (long)>& hum)
    {
        buffer.clear();
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const float x = hum (time + i);
            buffer.setSample (0, i, x);
            buffer.setSample (1, i, x);
        }
        time += buffer.getNumSamples();
        p->processBlock (buffer, midi);
        const float* y = buffer.getReadPointer (0);
        return {y, y + buffer.getNumSamples()};
    }
};

double rms (const std::vector<float>& x, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += (double) x[i] * x[i];
    return std::sqrt (sum / (double) (to - from));
}

double dB (double ratio)
{
    return 20.0 * std::log10 (std::max (ratio, 1.0e-30));
}
} // namespace

TEST (HumEraserStrip, ErasesAnExactlyPeriodicHumByAtLeast60dB)
{
    // 50 Hz with harmonics at 48 kHz: exactly 960 samples per period. The automatic search learns
    // the longest multiple whose comparison span (two periods) still lies inside the ring and
    // erases as deeply as the fixed setting.
    const auto hum = [] (long t) { return periodicHum ((int) (t % 960), 960); };
    for (int setting : {50, 40})
    {
        SCOPED_TRACE (::testing::Message() << "ERASER " << setting);
        Strip s (48000.0);
        const auto before = s.run (hum, 48000);
        s.p->ERASER = setting;
        s.p->INPUTMODE = true;
        const auto after = s.run (hum, 96000);

        const int ringSize = s.p->strip.rings.ringSize;
        int expected = 960;
        if (setting == 40)
            for (int m = 5; m >= 1; --m)
                if (2 * m * 960 <= ringSize - 1)
                {
                    expected = m * 960;
                    break;
                }
        EXPECT_EQ (s.p->strip.humEraser.humPeriod[0], expected);

        const double humLevel = rms (before, 24000, 48000);
        const double residual = rms (after, 48000, 96000);
        ASSERT_GT (humLevel, 0.01);
        EXPECT_LE (dB (residual / humLevel), -60.0) << "residual " << residual;
    }
}

TEST (HumEraserStrip, LearningBlockPassesThroughAndTheNextIsErased)
{
    const auto hum = [] (long t) { return periodicHum ((int) (t % 960), 960); };
    Strip s (48000.0, 512);
    s.run (hum, 48000);

    s.p->INPUTMODE = true;
    s.p->ERASER = 50;
    const int w0 = s.p->strip.rings.writeIndex;
    const int ringSize = s.p->strip.rings.ringSize;
    const long t0 = s.time;
    const auto learningBlock = s.processBlock (hum);

    for (int i = 0; i < 512; ++i)
    {
        ASSERT_EQ (learningBlock[(size_t) i], hum (t0 + i)) << "sample " << i;
        ASSERT_EQ (s.buffer.getSample (1, i), hum (t0 + i)) << "sample " << i;
    }
    EXPECT_TRUE (s.p->humLocked.load());
    EXPECT_EQ (s.p->strip.humReadDelay, 1);
    EXPECT_EQ (s.p->strip.rings.writeIndex, (w0 + 1 + 512) % ringSize);
    EXPECT_EQ (s.p->strip.humEraser.humPhase[0], 512 % 960);

    // The input ring keeps the samples the write position jumped over (the last one twice), so
    // the history stays continuous.
    for (int n = 1; n <= 512; ++n)
        ASSERT_EQ (s.p->strip.rings[vostrel::inputRing] (0, (w0 + 1 + n) % ringSize), hum (t0 + std::min (n, 511))) << "n " << n;

    // The following block is erased from its first sample on.
    s.processBlock (hum);
    const int last = s.p->strip.rings.writeIndex;
    for (int back = 0; back < 512; ++back)
    {
        const int pos = ((last - back) % ringSize + ringSize) % ringSize;
        ASSERT_EQ (s.p->strip.rings[vostrel::dehumRing] (0, pos), 0.0f) << "sample " << 511 - back;
        ASSERT_EQ (s.p->strip.rings[vostrel::dehumRing] (1, pos), 0.0f) << "sample " << 511 - back;
    }
}

TEST (HumEraserStrip, PhaseTrackingHoldsADetunedHum)
{
    // 50.02 Hz learned with the 50 Hz setting: the hum slides through the template by one sample
    // every 2.6 periods. Without tracking the residual grows with the accumulated offset; with it
    // the phase follows and the residual stays where it started.
    const auto hum = [] (long t)
    {
        const double phase = twoPi * 50.02 * (double) t / 48000.0;
        return (float) (0.3 * std::sin (phase + 0.3) + 0.1 * std::sin (3.0 * phase + 1.0)
                        + 0.05 * std::sin (5.0 * phase + 2.0));
    };

    double early[2] = {}, late[2] = {};
    for (bool epa : {false, true})
    {
        Strip s (48000.0);
        s.run (hum, 24064);
        s.p->ERASER = 50;
        s.p->EPA = epa;
        s.p->INPUTMODE = true;
        const auto out = s.run (hum, 48000 * 4);
        early[epa] = rms (out, 4800, 14400);
        late[epa] = rms (out, 48000 * 4 - 9600, 48000 * 4);
    }

    EXPECT_GT (late[0], 8.0 * early[0]) << "without tracking: " << early[0] << " -> " << late[0];
    EXPECT_LT (late[1], 2.0 * early[1]) << "with tracking: " << early[1] << " -> " << late[1];
    EXPECT_LT (late[1], 0.1 * late[0]);
}

// The eraser follows the stretch of signal a block at a time in the block path and a sample at a
// time in the per-sample form; both must count the same stretch, through quiet gaps shorter and
// longer than the gap that breaks it, samples too large for hum and NaN.
TEST (HumEraserSignal, BlockAndSampleTrackingCountTheSameStretch)
{
    // The stretch counted so far, read through readyToLearn: with a ring of length n + 1 it is
    // ready once the stretch reaches n samples (shorter than any automatic search span).
    const auto stretch = [] (const HumEraser& e)
    {
        int n = 0;
        while (n < 4000 && e.readyToLearn (40, 48000.0, n + 2))
            ++n;
        return n;
    };
    std::mt19937 rng (9);
    std::uniform_real_distribution<float> u (-0.5f, 0.5f);
    for (int pattern = 0; pattern < 6; ++pattern)
    {
        SCOPED_TRACE ("pattern " + std::to_string (pattern));
        std::vector<float> left (3000), right (3000);
        for (size_t i = 0; i < left.size(); ++i)
        {
            left[i] = u (rng);
            right[i] = pattern % 2 == 0 ? u (rng) : 0.0f;
        }
        // Quiet gaps of 10 and 80 samples, a huge sample, a NaN.
        if (pattern >= 2)
            std::fill (left.begin() + 500, left.begin() + 510, 0.0f), std::fill (right.begin() + 500, right.begin() + 510, 0.0f);
        if (pattern >= 3)
            std::fill (left.begin() + 1200, left.begin() + 1280, 0.0f), std::fill (right.begin() + 1200, right.begin() + 1280, 0.0f);
        if (pattern >= 4)
            left[1700] = 5000.0f, right[1700] = 0.0f;
        if (pattern >= 5)
            left[2100] = std::nanf (""), right[2100] = 0.0f;
        const float* input[2] = {left.data(), right.data()};

        HumEraser perSample, perBlock;
        perSample.setChannelCount (2);
        perBlock.setChannelCount (2);
        int done = 0;
        for (int block : {1, 17, 64, 100, 513, 7, 1000, 300})
        {
            const int n = std::min (block, (int) left.size() - done);
            for (int i = done; i < done + n; ++i)
                perSample.noteInput (input, 2, i);
            perBlock.noteInputs (input, 2, done, n);
            done += n;
            ASSERT_EQ (stretch (perSample), stretch (perBlock)) << "after " << done << " samples";
        }
    }
}
