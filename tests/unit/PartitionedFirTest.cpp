#include <gtest/gtest.h>

#include "dsp/PartitionedFir.h"

#include <cmath>
#include <random>
#include <vector>

// The partitioned convolution against the plain sum over the ring (in double), for filters applied
// directly, single-partition and many-partition filters, with runs that cover whole partitions,
// parts of them and single samples, across the ring's wrap, and after a new filter and a new ring
// length. Transforms and sums of many partitions round at a few 1e-6 of the output's RMS; a wrong
// partition, offset or spectrum shows near the output's own level.

namespace
{
/** The stage's convolution at the write position w: sum over n of h[|n - H|] x[w - n]. */
double reference (const std::vector<float>& ring, const std::vector<float>& h, int H, int w)
{
    const int size = (int) ring.size();
    double acc = 0.0;
    for (int n = 0; n <= 2 * H; ++n)
        acc += (double) h[(size_t) std::abs (n - H)] * (double) ring[(size_t) (((w - n) % size + size) % size)];
    return acc;
}

struct Stream
{
    Stream (int ringSize, int H, int hostBlock, unsigned seed) : ring ((size_t) ringSize), rng (seed)
    {
        fir.allocate (1, 4096);
        setTaps (H, hostBlock);
    }

    void setTaps (int newH, int hostBlock)
    {
        H = newH;
        h.assign ((size_t) H + 1, 0.0f);
        std::uniform_real_distribution<float> u (-1.0f, 1.0f);
        for (auto& t : h)
            t = u (rng) / std::sqrt ((float) H + 1.0f);
        EXPECT_TRUE (fir.setFilter (h.data(), H, hostBlock));
        fir.rebuild (0, ring.data(), (int) ring.size(), newest, time - 1);
    }

    /** Writes `count` new samples, convolves them and returns the largest error relative to the
        output's RMS (the taps' norm times the input's RMS). */
    double run (int count)
    {
        std::uniform_real_distribution<float> u (-1.0f, 1.0f);
        const int size = (int) ring.size();
        const int first = (newest + 1) % size;
        for (int i = 0; i < count; ++i)
            ring[(size_t) ((first + i) % size)] = u (rng);
        std::vector<float> conv ((size_t) count);
        fir.process (0, ring.data(), size, first, time, count, conv.data());
        double err = 0.0, norm = 0.0;
        for (int n = 0; n <= 2 * H; ++n)
            norm += (double) h[(size_t) std::abs (n - H)] * (double) h[(size_t) std::abs (n - H)];
        for (int i = 0; i < count; ++i)
            err = std::max (err, std::abs (reference (ring, h, H, (first + i) % size) - (double) conv[(size_t) i]));
        newest = (first + count - 1) % size;
        time += count;
        return err / (std::sqrt (norm) / std::sqrt (3.0));
    }

    std::vector<float> ring, h;
    std::mt19937 rng;
    vostrel::PartitionedFir fir;
    int H = 0, newest = 0;
    long long time = 0;
};
} // namespace

TEST (PartitionedFir, matchesTheDirectSumForEveryKindOfRun)
{
    struct Case
    {
        int H, hostBlock;
        std::vector<int> runs;
    };
    const Case cases[] = {
        {2, 512, {512, 17, 1, 300}},            // direct
        {50, 512, {64, 64, 7, 121}},            // direct, longest kind
        {85, 512, {512, 512, 100, 412, 1}},     // one partition of 256
        {240, 512, {512, 512, 512, 3, 509}},    // one partition of 512
        {1000, 512, {512, 512, 512, 512, 512}}, // four partitions of 512
        {1000, 64, {64, 64, 64, 1, 63, 64, 17}}, // many partitions of 64, partial runs
        {600, 32, {1, 1, 1, 29, 32, 32, 5}},     // blocks of one sample
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE ("H " + std::to_string (k.H) + ", host block " + std::to_string (k.hostBlock));
        Stream s (9000, k.H, k.hostBlock, (unsigned) k.H);
        for (int round = 0; round < 40; ++round) // crosses the ring's wrap several times
            for (int n : k.runs)
                ASSERT_LT (s.run (n), 1.0e-5) << "run of " << n << " in round " << round;
    }
}

// A new filter takes effect from the next sample on, with the history already in the ring; a ring
// that changed its length is read with the new length (rebuild after either).
TEST (PartitionedFir, newFilterAndNewRingLengthAfterRebuild)
{
    Stream s (7000, 700, 512, 11);
    for (int b = 0; b < 30; ++b)
        ASSERT_LT (s.run (512), 1.0e-5);
    s.setTaps (300, 512);
    for (int b = 0; b < 5; ++b)
        ASSERT_LT (s.run (512), 1.0e-5) << "after the new filter, block " << b;

    // The ring shrinks (a redesign with a shorter ring): positions past the new end are dropped.
    s.ring.resize (5000);
    s.newest %= 5000;
    s.fir.rebuild (0, s.ring.data(), 5000, s.newest, s.time - 1);
    for (int b = 0; b < 30; ++b)
        ASSERT_LT (s.run (b % 3 == 0 ? 100 : 512), 1.0e-5) << "after the shorter ring, block " << b;
}

TEST (PartitionedFir, filterLongerThanTheRoomIsRefused)
{
    vostrel::PartitionedFir fir;
    fir.allocate (2, 100);
    std::vector<float> h (300, 0.01f);
    EXPECT_FALSE (fir.setFilter (h.data(), 200, 512));
    EXPECT_FALSE (fir.active());
    EXPECT_TRUE (fir.setFilter (h.data(), 100, 512));
    EXPECT_TRUE (fir.active());
    EXPECT_TRUE (fir.setFilter (h.data(), 0, 512)); // off
    EXPECT_FALSE (fir.active());
}

// Two filters of any shape (not symmetric, leading zeros as a read-out delay leaves them) on one
// input: both outputs against their direct sums, with the partitions held to the host's block.
TEST (PartitionedFir, twoFiltersOfAnyShapeShareTheInput)
{
    struct Case
    {
        int L, hostBlock;
        std::vector<int> runs;
    };
    const Case cases[] = {
        {90, 512, {512, 17, 1}},                  // direct
        {1500, 512, {512, 512, 100, 412, 1, 511}}, // partitions of 512
        {2600, 64, {64, 64, 1, 63, 64, 17}},       // the host's small block bounds the partitions
    };
    std::mt19937 rng (5);
    std::uniform_real_distribution<float> u (-1.0f, 1.0f);
    for (const auto& k : cases)
    {
        SCOPED_TRACE ("L " + std::to_string (k.L) + ", host block " + std::to_string (k.hostBlock));
        const int size = 9000;
        std::vector<float> ring ((size_t) size), g[2];
        for (int f = 0; f < 2; ++f)
        {
            g[f].assign ((size_t) k.L, 0.0f);
            for (int n = f * 40; n < k.L; ++n) // the second one starts 40 samples late
                g[f][(size_t) n] = u (rng) / std::sqrt ((float) k.L);
        }
        vostrel::PartitionedFir fir;
        fir.allocate (1, k.L / 2 + 1, 2, k.hostBlock);
        const float* taps[2] = {g[0].data(), g[1].data()};
        ASSERT_TRUE (fir.setTaps (taps, 2, k.L, k.hostBlock));
        EXPECT_LE (fir.partitionLength(), std::max (k.hostBlock, 1));

        int newest = size - 1;
        long long time = 0;
        fir.rebuild (0, ring.data(), size, newest, time - 1);
        std::vector<float> out[2];
        for (int round = 0; round < 30; ++round)
            for (int n : k.runs)
            {
                const int first = (newest + 1) % size;
                for (int i = 0; i < n; ++i)
                    ring[(size_t) ((first + i) % size)] = u (rng);
                out[0].assign ((size_t) n, 0.0f);
                out[1].assign ((size_t) n, 0.0f);
                float* const outputs[2] = {out[0].data(), out[1].data()};
                fir.process (0, ring.data(), size, first, time, n, outputs);
                for (int f = 0; f < 2; ++f)
                    for (int i = 0; i < n; ++i)
                    {
                        double exact = 0.0;
                        for (int m = 0; m < k.L; ++m)
                            exact += (double) g[f][(size_t) m] * ring[(size_t) (((first + i - m) % size + size) % size)];
                        ASSERT_NEAR (out[f][(size_t) i], exact, 1.0e-5) << "filter " << f << ", round " << round;
                    }
                newest = (first + n - 1) % size;
                time += n;
            }
    }
}
