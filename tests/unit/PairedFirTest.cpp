#include <gtest/gtest.h>

#include "dsp/PairedFir.h"

#include <cmath>
#include <random>
#include <vector>

// Two channels through one filter as one complex signal, against the plain sums over each ring (in
// double). The channels differ in level by 40 dB, so a part leaking into the other shows at the
// quieter one's level; rounding of the shared transforms stays near the float epsilon of the louder.

namespace
{
struct Case
{
    int L, ahead;
    std::vector<int> runs;
    int partition; // expected
    bool second;   // a second channel, or a silent one (null ring)
};

void runCase (const Case& k, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> u (-1.0f, 1.0f);
    const int size = 31976;
    std::vector<float> ring[2] = {std::vector<float> ((size_t) size), std::vector<float> ((size_t) size)};
    std::vector<float> g ((size_t) k.L);
    for (int n = 30; n < k.L; ++n) // leading zeros, as a read-out delay leaves them
        g[(size_t) n] = u (rng) / std::sqrt ((float) k.L);

    vostrel::PairedFir fir;
    fir.allocate (2, 8000);
    ASSERT_TRUE (fir.setTaps (g.data(), k.L, k.ahead));
    EXPECT_EQ (fir.partitionLength(), k.partition);

    // The rings' newest sample is `ahead` past the input of the next output.
    const auto inputOf = [&] (int write) { return ((write - k.ahead) % size + size) % size; };
    const float* b = k.second ? ring[1].data() : nullptr;
    int newest = size - 1;
    long long time = 0;
    fir.rebuild (1, ring[0].data(), b, size, inputOf (newest), time - 1);
    const float level[2] = {1.0f, 0.01f};
    for (int round = 0; round < 25; ++round)
        for (int n : k.runs)
        {
            const int first = (newest + 1) % size;
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < n; ++i)
                    ring[c][(size_t) ((first + i) % size)] = level[c] * u (rng);
            std::vector<float> out[2] = {std::vector<float> ((size_t) n), std::vector<float> ((size_t) n, 7.0f)};
            fir.process (1, ring[0].data(), b, size, inputOf (first), time, n, out[0].data(),
                         k.second ? out[1].data() : nullptr);
            for (int c = 0; c < (k.second ? 2 : 1); ++c)
                for (int i = 0; i < n; ++i)
                {
                    double exact = 0.0;
                    for (int m = 0; m < k.L; ++m)
                        exact += (double) g[(size_t) m] * ring[c][(size_t) inputOf (first + i - m)];
                    ASSERT_NEAR (out[c][(size_t) i], exact, 2.0e-6 * level[0])
                        << "channel " << c << ", round " << round << ", run of " << n;
                }
            newest = (first + n - 1) % size;
            time += n;
        }
}
} // namespace

TEST (PairedFir, bothChannelsMatchTheirDirectSums)
{
    const Case cases[] = {
        {6538, 667, std::vector<int> (60, 1), 512, true},         // thirteen partitions, a sample at a time
        {2600, 1100, {512, 512, 17, 1, 495, 2000, 3}, 1024, true}, // several partitions of 1024
        {627, 516, {512, 64, 1, 17, 700}, 512, true},              // two partitions of 512
        {300, 5000, {64, 64, 1, 63, 17}, 256, true},               // one partition of 256
        {1600, 254, {64, 1, 63, 17, 700}, 128, true},              // one short of 256: the next length down
        {1600, 254, {64, 1, 63, 17, 700}, 128, false},             // a single channel
    };
    unsigned seed = 1;
    for (const auto& k : cases)
    {
        SCOPED_TRACE ("L " + std::to_string (k.L) + ", ahead " + std::to_string (k.ahead));
        runCase (k, seed++);
    }
}

TEST (PairedFir, refusesWhatItCannotRun)
{
    vostrel::PairedFir fir;
    fir.allocate (1, 1000);
    std::vector<float> g (2000, 0.01f);
    EXPECT_FALSE (fir.setTaps (g.data(), 1500, 1000)); // longer than the room
    EXPECT_FALSE (fir.setTaps (g.data(), 20, 1000));   // short: the direct form is cheaper
    EXPECT_FALSE (fir.setTaps (g.data(), 900, 20));    // not even the shortest partition known ahead
    EXPECT_FALSE (fir.active());
    EXPECT_TRUE (fir.setTaps (g.data(), 900, 1000));
    EXPECT_TRUE (fir.active());
}
