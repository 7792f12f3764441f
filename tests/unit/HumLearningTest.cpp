// When the hum eraser learns in the strip (it waits for a stretch of signal) and what a bad input
// sample does to the template and to the output.
#include <gtest/gtest.h>

#include "ProcessorHarness.h"

#include <cmath>
#include <limits>
#include <vector>

namespace
{
using Set = juce::AudioChannelSet;

constexpr double twoPi = 6.283185307179586;

// 50 Hz hum with harmonics at 48 kHz, exactly 960 samples per period.
float hum (long t)
{
    const double phase = (double) (t % 960) / 960.0;
    return (float) (0.3 * std::sin (twoPi * phase + 0.3) + 0.1 * std::sin (3.0 * twoPi * phase + 1.0)
                    + 0.05 * std::sin (5.0 * twoPi * phase + 2.0));
}

/** A stereo strip fed a stream, block by block, with the same signal on both channels unless a
    block overrides channel 0. */
struct Stream
{
    explicit Stream (int block = 512) : h (Set::stereo(), Set::stereo(), Set::stereo(), 48000.0, block)
    {
        buffer = h.makeBuffer (block);
    }

    /** Runs n samples of source(t); returns output channel 0. */
    std::vector<float> run (long n, const std::function<float (long)>& source)
    {
        std::vector<float> out;
        const int block = buffer.getNumSamples();
        for (long done = 0; done < n; done += block)
        {
            const int len = (int) std::min<long> (block, n - done);
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), len);
            view.clear();
            for (int i = 0; i < len; ++i)
            {
                const float x = source (t + i);
                view.setSample (0, i, x);
                view.setSample (1, i, x);
            }
            if (badAt >= t && badAt < t + len)
                view.setSample (0, (int) (badAt - t), badValue);
            t += len;
            h.run (view);
            for (int i = 0; i < len; ++i)
                out.push_back (view.getSample (0, i));
        }
        return out;
    }

    ProcessorHarness h;
    juce::AudioBuffer<float> buffer;
    long t = 0;
    long badAt = -1;
    float badValue = 0.0f;
};

float silence (long)
{
    return 0.0f;
}

double rms (const std::vector<float>& x, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += (double) x[i] * x[i];
    return std::sqrt (sum / (double) (to - from));
}

bool allFinite (const std::vector<float>& x, size_t from)
{
    for (size_t i = from; i < x.size(); ++i)
        if (! std::isfinite (x[i]))
            return false;
    return true;
}
} // namespace

TEST (HumLearning, ReopenedProjectWaitsThroughSilenceThenErases)
{
    // A project saved with ERASE on reopens: the host runs silent blocks while the transport
    // stands still, then plays. The eraser must learn the hum, not the silence.
    for (int setting : {50, 40})
    {
        SCOPED_TRACE (::testing::Message() << "ERASER " << setting);
        Stream s;
        auto& p = *s.h.p;
        p.ERASER = setting;
        p.INPUTMODE = true;

        s.run (48000, silence);
        EXPECT_FALSE (p.humLocked.load()) << "learned from silence";

        const auto out = s.run (3 * 48000, hum);
        ASSERT_TRUE (p.humLocked.load());
        EXPECT_EQ (p.strip.humEraser.humPeriod[0] % 960, 0) << p.strip.humEraser.humPeriod[0];

        std::vector<float> dry;
        for (long t = 0; t < 48000; ++t)
            dry.push_back (hum (t));
        const double residual = rms (out, out.size() - 48000, out.size());
        EXPECT_LT (20.0 * std::log10 (residual / rms (dry, 0, dry.size())), -60.0) << residual;
    }
}

TEST (HumLearning, LearnsOnlyOnceTheSignalCoversWhatItCompares)
{
    // ERASER 50 compares two periods (1920 samples) before the current one: the learning runs at
    // the 1921st sample of an unbroken stretch of signal. Gaps of 64 quiet samples end a stretch;
    // shorter ones (a hum's zero crossings are far shorter) do not; neither does input below a
    // 24-bit step count as signal.
    struct Segment
    {
        long length;
        enum Kind
        {
            humming,
            quiet,
            dither,
            bypassed
        } kind;
    };
    struct Case
    {
        const char* name;
        std::vector<Segment> segments;
        bool locked;
    };
    using S = Segment;
    const Case cases[] = {
        {"silence only", {{96000, S::quiet}}, false},
        {"dither under a 24-bit step", {{96000, S::dither}}, false},
        {"one sample short", {{4000, S::quiet}, {1920, S::humming}}, false},
        {"just long enough", {{4000, S::quiet}, {1921, S::humming}}, true},
        {"broken by a 64-sample gap", {{1000, S::humming}, {64, S::quiet}, {1000, S::humming}}, false},
        {"63-sample gap keeps the stretch", {{1000, S::humming}, {63, S::quiet}, {1000, S::humming}}, true},
        {"broken by a bypassed block", {{1024, S::humming}, {64, S::bypassed}, {1024, S::humming}}, false},
    };

    for (const auto& tc : cases)
    {
        SCOPED_TRACE (tc.name);
        Stream s (64);
        auto& p = *s.h.p;
        p.ERASER = 50;
        p.INPUTMODE = true;
        for (const auto& seg : tc.segments)
        {
            p.BYPASS = seg.kind == S::bypassed;
            const float level = seg.kind == S::dither ? 0.9e-7f : 0.0f;
            if (seg.kind == S::humming)
                s.run (seg.length, hum);
            else
                s.run (seg.length, [level] (long t) { return (t & 1) != 0 ? level : -level; });
            p.BYPASS = false;
        }
        EXPECT_EQ (p.humLocked.load(), tc.locked);
    }
}

TEST (HumLearning, BadSampleInTheLearnedPeriodStaysOutOfTheTemplate)
{
    // One bad sample in one channel, inside the period the eraser is about to learn. It must not
    // reach the template, or the strip would repeat it every period for good.
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity(), 1.0e30f, -3.0e38f};
    for (float value : bad)
    {
        SCOPED_TRACE (::testing::Message() << "bad sample " << value);
        Stream s;
        auto& p = *s.h.p;
        s.badAt = 48000 - 300; // inside the last period before the eraser is switched on
        s.badValue = value;
        s.run (48000, hum);

        p.ERASER = 50;
        p.INPUTMODE = true;
        const auto out = s.run (2 * 48000, hum);
        ASSERT_TRUE (p.humLocked.load());
        const float* t = p.strip.humEraser.humTemplate (0);
        for (int k = 0; k < p.strip.humEraser.humPeriod[0]; ++k)
            ASSERT_TRUE (std::isfinite (t[k]) && std::abs (t[k]) <= 1.0f) << "k " << k << ": " << t[k];

        EXPECT_TRUE (allFinite (out, 48000));
        // The template lacks the hum at one sample only: every period leaves one spike of at most
        // the hum's own size, and nothing grows.
        float worst = 0.0f;
        for (size_t i = out.size() - 9600; i < out.size(); ++i)
            worst = std::max (worst, std::abs (out[i]));
        EXPECT_LT (worst, 0.5f);
    }
}

TEST (HumLearning, OutputRecoversAfterABadSampleWhileErasing)
{
    // With every stage in the chain that keeps state (gate, compressor) on as well, one bad input
    // sample may spoil the output while it passes, but not after.
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 1.0e30f};
    for (bool stagesOn : {false, true})
        for (float value : bad)
        {
            SCOPED_TRACE (::testing::Message() << "bad sample " << value << (stagesOn ? ", gate and compressor" : ""));
            Stream s;
            auto& p = *s.h.p;
            p.NOISEGATE = stagesOn;
            p.OUTCOMPRESSOR = stagesOn;
            s.run (48000, hum);
            p.ERASER = 50;
            p.INPUTMODE = true;
            s.run (24000, hum);
            ASSERT_TRUE (p.humLocked.load());

            s.badAt = s.t + 100;
            s.badValue = value;
            const auto out = s.run (48000, hum);
            EXPECT_TRUE (allFinite (out, 24000)) << "still bad half a second later";
            EXPECT_LT (rms (out, 24000, 48000), 1.0e-3);
        }
}
