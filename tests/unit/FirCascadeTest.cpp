#include <gtest/gtest.h>

#include "dsp/FirCascade.h"
#include "dsp/FirStage.h"

#include <cmath>
#include <random>
#include <vector>

// The merged filter against the stages themselves: an impulse run through the stage functions one
// after the other (as the per-sample chain runs them) must come out as the merged high and low
// filters, for every kind of stage, mixes from dry to fully filtered, and stages that are off.
TEST (FirCascade, mergedFiltersAreTheStagesImpulseResponse)
{
    using Kind = vostrel::FirStageShape::Kind;
    struct Case
    {
        const char* name;
        int H[6];
        float root, gain;
    };
    const Case cases[] = {
        {"every stage on", {3, 5, 11, 40, 60, 45}, 0.8f, 0.7f},
        {"dry mixes", {3, 5, 11, 40, 60, 45}, 0.0f, -0.5f},
        {"stages off, the split too", {0, 7, 0, 25, 0, 0}, 1.0f, 1.2f},
        {"only the split", {0, 0, 0, 0, 0, 33}, 0.6f, 0.0f},
    };
    std::mt19937 rng (3);
    std::uniform_real_distribution<float> u (-0.3f, 0.3f);
    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.name);
        std::vector<float> taps[6];
        vostrel::FirStageShape stages[6];
        int total = 0;
        for (int s = 0; s < 6; ++s)
        {
            taps[s].assign ((size_t) k.H[s] + 1, 0.0f);
            for (auto& t : taps[s])
                t = u (rng);
            stages[s] = {s == 0 ? Kind::lowpass : s == 5 ? Kind::split : Kind::band, taps[s].data(), k.H[s], k.root,
                         k.gain + 0.1f * (float) s};
            total += k.H[s];
        }
        vostrel::FirCascade cascade;
        cascade.prepare (total);
        std::vector<float> high ((size_t) total + 1), low ((size_t) total + 1);
        ASSERT_EQ (cascade.merge (stages, 6, high.data(), low.data()), total);

        // The impulse through the stages, in rings long enough never to wrap.
        const int size = 8 * total + 64;
        std::vector<float> ring[8];
        for (auto& r : ring)
            r.assign ((size_t) size, 0.0f);
        const int impulseAt = 1;
        ring[0][impulseAt] = 1.0f;
        for (int w = impulseAt; w < impulseAt + 2 * total + 1; ++w)
        {
            const vostrel::FirFrame f {w, size};
            vostrel::firLowpassStage (ring[0].data(), ring[1].data(), taps[0].data(), k.H[0], k.root, f);
            for (int s = 1; s < 5; ++s)
                vostrel::firBandStage (ring[s].data(), ring[s + 1].data(), taps[s].data(), k.H[s], k.root,
                                       stages[s].gain, f);
            vostrel::firSplitStage (ring[5].data(), ring[6].data(), ring[7].data(), taps[5].data(), k.H[5], k.root, f);
        }
        for (int n = 0; n <= 2 * total; ++n)
        {
            const int j = std::abs (n - total);
            ASSERT_NEAR (ring[6][(size_t) (impulseAt + n)], high[(size_t) j], 1.0e-5) << "high part, tap " << n;
            ASSERT_NEAR (ring[7][(size_t) (impulseAt + n)], low[(size_t) j], 1.0e-5) << "low part, tap " << n;
        }
    }
}

TEST (FirCascade, chainLongerThanTheRoomIsRefused)
{
    std::vector<float> taps (200, 0.01f);
    vostrel::FirStageShape stages[2] = {{vostrel::FirStageShape::Kind::band, taps.data(), 100, 1.0f, 0.5f},
                                        {vostrel::FirStageShape::Kind::split, taps.data(), 60, 1.0f, 0.0f}};
    vostrel::FirCascade cascade;
    cascade.prepare (150);
    std::vector<float> high (200), low (200);
    EXPECT_EQ (cascade.merge (stages, 2, high.data(), low.data()), -1);
    cascade.prepare (160);
    EXPECT_EQ (cascade.merge (stages, 2, high.data(), low.data()), 160);
}

// Cutting the merged filter's outermost taps: only what carries a negligible share of the summed
// magnitudes goes, never a tap that matters, and at least one tap pair stays.
TEST (FirCascade, onlyNegligibleOuterTapsAreCut)
{
    const double share = vostrel::FirCascade::negligibleShare;
    struct Case
    {
        const char* name;
        std::vector<float> half;
        int keep;
    };
    std::vector<float> decaying (200);
    for (size_t j = 0; j < decaying.size(); ++j)
        decaying[j] = std::pow (0.8f, (float) j); // the sum's 1e-8 lies about 80 taps out
    const Case cases[] = {
        {"large end taps", {1.0f, 0.5f, 0.5f, 0.5f}, 3},
        {"a pure delay keeps one pair", {1.0f, 0.0f, 0.0f, 0.0f}, 1},
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.name);
        const float* halves[1] = {k.half.data()};
        EXPECT_EQ (vostrel::FirCascade::trimmedHalfLength (halves, 1, (int) k.half.size() - 1), k.keep);
    }
    {
        const float* halves[1] = {decaying.data()};
        const int keep = vostrel::FirCascade::trimmedHalfLength (halves, 1, (int) decaying.size() - 1);
        double total = 1.0, dropped = 0.0;
        for (size_t j = 1; j < decaying.size(); ++j)
            total += 2.0 * decaying[j];
        for (size_t j = (size_t) keep + 1; j < decaying.size(); ++j)
            dropped += 2.0 * decaying[j];
        EXPECT_LE (dropped, share * total);
        EXPECT_GT (dropped + 2.0 * decaying[(size_t) keep], share * total) << "cut one tap short";
        EXPECT_GT (keep, 60);
        EXPECT_LT (keep, 100);
    }

    // Two filters on one input keep the longer of their own lengths.
    const std::vector<float> wide = {1.0f, 0.5f, 0.5f, 0.5f, 0.0f};
    const std::vector<float> narrow = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    const float* both[2] = {narrow.data(), wide.data()};
    EXPECT_EQ (vostrel::FirCascade::trimmedHalfLength (both, 2, 4), 3);

    // Any shape: leading zeros (a read-out delay) and a negligible far end go.
    std::vector<float> g = {0.0f, 0.0f, 0.0f, 0.3f, -0.2f, 0.9f, 0.1f, 1.0e-12f, 0.0f};
    int first = -1, end = -1;
    vostrel::FirCascade::trimmedEnds (g.data(), (int) g.size(), first, end);
    EXPECT_EQ (first, 3);
    EXPECT_EQ (end, 7);
}
